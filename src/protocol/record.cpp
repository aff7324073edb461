#include "protocol/record.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace zldr {

namespace {

const db::DateTime kZeroDate{1899, 12, 30, 0, 0, 0, 0};

// The value of a column named "DATE": whatever it holds, read as a date-time.
db::DateTime dateColumnValue(const db::Value& v) {
    switch (v.type) {
    case db::ValueType::Null: return kZeroDate;
    case db::ValueType::DateTime: return v.dateTime;
    case db::ValueType::Time: return {1899, 12, 30, v.dateTime.hour, v.dateTime.minute, v.dateTime.second, v.dateTime.msec};
    // A number counts days since the zero date, as date-times do in the classic variant form.
    case db::ValueType::Integer:
    case db::ValueType::Bool: return db::DateTime::fromDays(double(v.integer));
    case db::ValueType::Float: return db::DateTime::fromDays(v.real);
    case db::ValueType::Decimal: {
        bool ok = false;
        const double d = QString::fromUtf8(v.bytes.data(), qsizetype(v.bytes.size())).toDouble(&ok);
        if (ok) return db::DateTime::fromDays(d);
        break;
    }
    default: break;
    }
    if (auto parsed = db::ParseIsoDateTime(v.bytes)) return *parsed;
    // The terminal form, else an error that names the value.
    const QString text = QString::fromUtf8(v.bytes.data(), qsizetype(v.bytes.size())).trimmed();
    const std::optional<QDateTime> dt = ParseWireDateTime(text);
    if (!dt) throw Error(ErrorKind::Database, NotADateText(text));
    return db::DateTime::fromQDateTime(*dt);
}

bool isControlOrBlank(unsigned char c) { return c <= 0x20; }

// A text of the embedded engine's stored date-time form, "YYYY-MM-DD HH:MM:SS".
std::optional<db::DateTime> storedDateTime(std::string_view s) {
    if (s.size() != 19 || s[4] != '-' || s[10] != ' ' || s[13] != ':') return std::nullopt;
    return db::ParseIsoDateTime(s);
}

// True when a value needs no clean-up: no control character inside, no blank at either
// end. Eight bytes at a time: a word has a byte below 0x20 exactly when this expression
// is not zero (bytes of UTF-8 sequences, 0x80 and up, never count).
bool alreadyClean(std::string_view v) {
    if (v.empty()) return true;
    if (isControlOrBlank(static_cast<unsigned char>(v.front())) || isControlOrBlank(static_cast<unsigned char>(v.back())))
        return false;
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
    std::size_t i = 0;
    for (; i + 8 <= v.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, v.data() + i, 8);
        if ((w - kOnes * 0x20) & ~w & kHigh) return false;
    }
    for (; i < v.size(); ++i)
        if (static_cast<unsigned char>(v[i]) < 0x20) return false;
    return true;
}

// CR, LF and TAB out, then blanks and control characters off both ends (they are single
// bytes in UTF-8, so the bytes can be worked on directly).
void appendCleaned(std::string& out, std::string_view v) {
    if (alreadyClean(v)) {
        out += v;
        return;
    }
    std::string stripped;
    stripped.reserve(v.size());
    for (char c : v)
        if (c != '\r' && c != '\n' && c != '\t') stripped += c;
    std::string_view s = stripped;
    std::size_t begin = 0, end = s.size();
    while (begin < end && isControlOrBlank(static_cast<unsigned char>(s[begin]))) ++begin;
    while (end > begin && isControlOrBlank(static_cast<unsigned char>(s[end - 1]))) --end;
    out += s.substr(begin, end - begin);
}

}  // namespace

RecordLine::RecordLine(const db::Statement& query, const RegionalSettings& regional, int columns)
    : query_(query),
      decimal_(QString(regional.decimalSeparator).toStdString()),
      shortDate_(regional.shortDateFormat, regional),
      longTime_(regional.longTimeFormat, regional),
      wire_(QStringLiteral("dd.mm.yyyy hh:nn:ss"), RegionalSettings{u',', {}, {}, u'.', regional.timeSeparator}) {
    const int n = columns < 0 ? query.fieldCount() : std::min(columns, query.fieldCount());
    columns_.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        const QString& name = query.columnName(i);
        const std::string tag = name.toUpper().toStdString();
        columns_.push_back({"<" + tag + ">", "</" + tag + ">", name == QLatin1String("DATE")});
    }
}

void RecordLine::appendValue(const db::Value& v, bool date) {
    if (date) {
        wire_.append(value_, dateColumnValue(v));
        return;
    }
    switch (v.type) {
    case db::ValueType::Null: return;
    case db::ValueType::Integer: {
        char buf[24];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.integer);
        value_.append(buf, end);
        return;
    }
    case db::ValueType::Float: AppendFloatText(value_, v.real, decimal_); return;
    case db::ValueType::Decimal: AppendDecimalText(value_, v.bytes, decimal_); return;
    case db::ValueType::Bool: value_ += v.integer ? "True" : "False"; return;
    case db::ValueType::DateTime: appendDefaultDateTime(v.dateTime); return;
    case db::ValueType::Time: longTime_.append(value_, v.dateTime); return;
    case db::ValueType::Text:
        // The embedded engine keeps date-times as text of exactly this shape.
        if (const auto dt = storedDateTime(v.bytes)) appendDefaultDateTime(*dt);
        else value_ += v.bytes;
        return;
    case db::ValueType::Blob: value_ += v.bytes; return;
    }
}

// Short date, then the long time unless the value is midnight.
void RecordLine::appendDefaultDateTime(const db::DateTime& v) {
    shortDate_.append(value_, v);
    if (v.hour != 0 || v.minute != 0 || v.second != 0) {
        value_ += ' ';
        longTime_.append(value_, v);
    }
}

void RecordLine::grow(std::size_t more) { line_.resize(std::max(line_.size() * 2, size_ + more)); }

std::string_view RecordLine::build() {
    size_ = 0;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const Column& c = columns_[i];
        const db::Value v = query_.value(int(i));
        put(c.open);
        if (v.type == db::ValueType::Text && !c.date && !storedDateTime(v.bytes) && alreadyClean(v.bytes)) {
            // Most values are plain text that needs nothing: straight into the line.
            put(v.bytes);
        } else {
            value_.clear();
            appendValue(v, c.date);
            cleaned_.clear();
            appendCleaned(cleaned_, value_);
            put(cleaned_);
        }
        put(c.close);
    }
    return std::string_view(line_.data(), size_);
}

QString RecordLine::text() {
    const std::string_view s = build();
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

QString CleanValue(const QString& value) {
    const std::string in = value.toStdString();
    std::string out;
    appendCleaned(out, in);
    return QString::fromStdString(out);
}

QString RowToLine(const db::Statement& query, const RegionalSettings& regional) {
    RecordLine line(query, regional);
    return line.text();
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
