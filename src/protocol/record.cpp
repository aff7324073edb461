#include "protocol/record.h"

#include <QByteArray>
#include <QDate>
#include <QTime>

#include <stdexcept>

namespace zldr {

namespace {

// The embedded database keeps date-times as text of exactly this shape.
bool hasSqliteDateTimeShape(const QString& s) {
    if (s.size() != 19) return false;
    for (int i = 0; i < 19; ++i) {
        const QChar c = s.at(i);
        const bool digit = c >= u'0' && c <= u'9';
        switch (i) {
        case 4: case 7: if (c != u'-') return false; break;
        case 10: if (c != u' ') return false; break;
        case 13: case 16: if (c != u':') return false; break;
        default: if (!digit) return false;
        }
    }
    return true;
}

QDateTime textAsDateTime(const QString& text) {
    const QString s = text.trimmed();
    if (hasSqliteDateTimeShape(s)) {
        const QDateTime dt = db::parseSqliteDateTime(s);
        if (dt.isValid()) return dt;
    }
    for (const char* f : {"yyyy-MM-ddTHH:mm:ss.zzz", "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-dd HH:mm:ss.zzz",
                          "yyyy-MM-dd"}) {
        const QDateTime dt = QDateTime::fromString(s, QString::fromLatin1(f));
        if (dt.isValid()) return dt;
    }
    return ParseTerminalDateTime(s);  // throws when it is no date at all
}

// A number of days since the zero date, as date-time values are counted in the classic
// variant form.
QDateTime daysAsDateTime(double days) {
    const qint64 ms = qint64(days * 86400000.0 + (days >= 0 ? 0.5 : -0.5));
    return ZeroDateTime().addMSecs(ms);
}

QDateTime dateColumnValue(const db::Field& field) {
    const QVariant& v = field.value();
    if (v.isNull()) return ZeroDateTime();
    switch (v.typeId()) {
    case QMetaType::QDateTime: return v.toDateTime();
    case QMetaType::QDate: return v.toDate().startOfDay();
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Double: case QMetaType::Float:
        return daysAsDateTime(v.toDouble());
    default: return textAsDateTime(v.toString());
    }
}

bool isControlOrBlank(QChar c) { return c.unicode() <= 0x20; }

}  // namespace

QString FieldText(const db::Field& field, const RegionalSettings& regional) {
    if (field.name() == QLatin1String("DATE")) return WireDateTimeText(dateColumnValue(field), regional);
    const QVariant& v = field.value();
    if (v.isNull()) return {};
    switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Int: case QMetaType::Short: case QMetaType::Char: case QMetaType::SChar:
    case QMetaType::Long: case QMetaType::LongLong:
        return QString::number(v.toLongLong());
    case QMetaType::UInt: case QMetaType::UShort: case QMetaType::UChar: case QMetaType::ULong:
    case QMetaType::ULongLong:
        return QString::number(v.toULongLong());
    case QMetaType::Double: case QMetaType::Float:
        return FloatText(v.toDouble(), regional.decimalSeparator);
    case QMetaType::QDateTime: return DefaultDateTimeText(v.toDateTime(), regional);
    case QMetaType::QDate: return FormatDateTimeText(regional.shortDateFormat, v.toDate().startOfDay(), regional);
    case QMetaType::QTime:
        return FormatDateTimeText(regional.longTimeFormat, QDateTime(ZeroDateTime().date(), v.toTime()), regional);
    case QMetaType::QByteArray: return QString::fromUtf8(v.toByteArray());
    case QMetaType::QString: {
        const QString s = v.toString();
        if (field.isNumeric()) return DecimalText(s, regional.decimalSeparator);
        if (hasSqliteDateTimeShape(s)) {
            const QDateTime dt = db::parseSqliteDateTime(s);
            if (dt.isValid()) return DefaultDateTimeText(dt, regional);
        }
        return s;
    }
    default:
        if (!v.canConvert<QString>())
            throw std::runtime_error(("Could not convert variant of type (" + QString::fromLatin1(v.typeName()) +
                                      ") into type (String)").toStdString());
        return v.toString();
    }
}

QString CleanValue(const QString& value) {
    QString s = value;
    s.remove(u'\r');
    s.remove(u'\n');
    s.remove(u'\t');
    qsizetype begin = 0, end = s.size();
    while (begin < end && isControlOrBlank(s.at(begin))) ++begin;
    while (end > begin && isControlOrBlank(s.at(end - 1))) --end;
    return s.mid(begin, end - begin);
}

QString TaggedField(const QString& name, const QString& value) {
    return u'<' + name + u'>' + value + QStringLiteral("</") + name + u'>';
}

QString RowToLine(const db::Statement& query, const RegionalSettings& regional) {
    QString line;
    const int count = query.fieldCount();
    for (int i = 0; i < count; ++i) {
        const db::Field f = query.field(i);
        line += TaggedField(f.name().toUpper(), CleanValue(FieldText(f, regional)));
    }
    return line;
}

QString TagValue(const QString& line, const QString& name) {
    const QString open = u'<' + name + u'>';
    const qsizetype start = line.indexOf(open);
    if (start < 0) return {};
    const qsizetype close = line.indexOf(QStringLiteral("</") + name + u'>');
    const qsizetype valueStart = start + open.size();
    if (close < valueStart) return {};
    return line.mid(valueStart, close - valueStart);
}

}  // namespace zldr
