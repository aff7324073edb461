/*
 * Copies a value out of the cursor's row and converts it on request according to its type. Numbers
 * and dates keep members of their own, while text, decimals and blobs share one byte array that is
 * read as UTF-8 where text is wanted. asInt() falls back on asText() for types without a number of
 * their own, and asDateTime() builds on asDateTimeParts().
 */
#include "db/values.h"

#include "db/db_error.h"

#include <QLocale>
#include <QTime>

#include <cmath>
#include <string>

namespace zldr::db {

bool IsIntegerType(int typeId) {
    switch (typeId) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

namespace {

QString doubleText(double d) {
    // Shortest text that reads back to the same double, never in exponent form.
    return QString::number(d, 'f', QLocale::FloatingPointShortest);
}

QString timeText(const DateTime& t) {
    std::string s;
    AppendIsoDateTime(s, t);
    // Skips the date and its separator (11 characters) and takes HH:MM:SS, so milliseconds are
    // left out: "2024-03-05 14:07:09" gives "14:07:09".
    return QString::fromLatin1(s.data() + 11, 8);
}

}  // namespace

// The byte array is a deep copy, so the Field outlives the cursor's move. A NULL has no number
// type of its own, so the column's flag decides whether it counts as numeric.
Field::Field(QString name, const Value& value, bool numericColumn)
    : name_(std::move(name)),
      type_(value.type),
      integer_(value.integer),
      real_(value.real),
      dateTime_(value.dateTime),
      bytes_(value.bytes.data(), qsizetype(value.bytes.size())),
      numeric_(value.isNumber() || (value.isNull() && numericColumn)) {}

QString Field::asText() const {
    switch (type_) {
    case ValueType::Null: return {};
    case ValueType::Integer: return QString::number(integer_);
    case ValueType::Float: return doubleText(real_);
    case ValueType::Bool: return integer_ ? QStringLiteral("1") : QStringLiteral("0");
    case ValueType::DateTime: {
        std::string s;
        AppendIsoDateTime(s, dateTime_);
        return QString::fromLatin1(s.data(), qsizetype(s.size()));
    }
    case ValueType::Time: return timeText(dateTime_);
    case ValueType::Decimal:
    case ValueType::Text:
    case ValueType::Blob: return QString::fromUtf8(bytes_);
    }
    return {};
}

qint64 Field::asInt() const {
    switch (type_) {
    case ValueType::Null: return 0;
    case ValueType::Integer:
    case ValueType::Bool: return integer_;
    case ValueType::Float: return std::llround(real_);
    default: break;
    }
    const QString text = asText().trimmed();
    if (text.isEmpty()) return 0;
    bool ok = false;
    // Whole numbers are tried first because a double is exact only up to 2^53. Otherwise "12.5000"
    // is read as a double and rounded half away from zero to 13; infinities and NaN are refused.
    const qint64 whole = text.toLongLong(&ok);
    if (ok) return whole;
    const double d = text.toDouble(&ok);
    if (ok && std::isfinite(d)) return std::llround(d);
    throw DbError(QStringLiteral("'%1' is not a valid integer value (field %2)").arg(text, name_));
}

std::optional<DateTime> Field::asDateTimeParts() const {
    switch (type_) {
    case ValueType::DateTime: return dateTime_;
    case ValueType::Text:
    case ValueType::Blob: return ParseIsoDateTime(std::string_view(bytes_.constData(), std::size_t(bytes_.size())));
    // Numbers, booleans, NULL and a time without a date give nothing, which asDateTime() turns
    // into an invalid QDateTime.
    default: return std::nullopt;
    }
}

QDateTime Field::asDateTime() const {
    const auto parts = asDateTimeParts();
    return parts ? parts->toQDateTime() : QDateTime();
}

QVariant Field::toVariant() const {
    switch (type_) {
    case ValueType::Null: return {};
    case ValueType::Integer: return QVariant(qlonglong(integer_));
    case ValueType::Float: return QVariant(real_);
    case ValueType::Bool: return QVariant(integer_ != 0);
    case ValueType::DateTime: return QVariant(dateTime_.toQDateTime());
    // Keeps the milliseconds that asText() drops.
    case ValueType::Time: return QVariant(QTime(dateTime_.hour, dateTime_.minute, dateTime_.second, dateTime_.msec));
    case ValueType::Blob: return QVariant(bytes_);
    case ValueType::Decimal:
    case ValueType::Text: return QVariant(QString::fromUtf8(bytes_));
    }
    return {};
}

}  // namespace zldr::db
