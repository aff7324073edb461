/*
 * Turns dates, floats and decimals into the text of record lines and reads dates in the dd.mm.yyyy
 * form. A DateFormat parses its format string once into tokens and then writes any number of
 * values from them; the separators come from RegionalSettings. Floats go through up to three
 * stages, two cheap ones that give up without writing anything and a general one, all giving the
 * same notation. Decimals are edited as text, so digits beyond a double's precision survive.
 */
#include "protocol/formats.h"

#include "base/error.h"
#include "host/settings.h"

#include <QLocale>
#include <QRegularExpression>

#include <charconv>
#include <cmath>

namespace zldr {

RegionalSettings RegionalSettings::FromSettings() {
    RegionalSettings r;
    // An empty setting leaves the default of its field; of the decimal separator only the first
    // character counts.
    const QString sep = ReadMainSetting(QStringLiteral("DecimalSeparator"));
    if (!sep.isEmpty()) r.decimalSeparator = sep.at(0);
    const QString date = ReadMainSetting(QStringLiteral("ShortDateFormat"));
    if (!date.isEmpty()) r.shortDateFormat = date;
    const QString time = ReadMainSetting(QStringLiteral("LongTimeFormat"));
    if (!time.isEmpty()) r.longTimeFormat = time;
    return r;
}

namespace {

std::string utf8(const QString& s) { return s.toStdString(); }

// Pads with zeros to at least width digits and never cuts: 7 in width 2 gives 07, 2024 in width 2
// stays 2024.
void number(std::string& out, int value, int width) {
    if (value >= 0 && value < 10000 && width <= 4) {
        // Dates and times: a few digits, straight from the value.
        char buf[4];
        int n = 0;
        do {
            buf[n++] = char('0' + value % 10);
            value /= 10;
        } while (value > 0);
        for (int pad = width - n; pad > 0; --pad) out += '0';
        while (n > 0) out += buf[--n];
        return;
    }
    char buf[16];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    for (int pad = width - int(end - buf); pad > 0; --pad) out += '0';
    out.append(buf, end);
}

}  // namespace

DateFormat::DateFormat(const QString& format, const RegionalSettings& regional) {
    auto literal = [this](std::string text) {
        if (!tokens_.empty() && tokens_.back().kind == Kind::Literal) tokens_.back().literal += text;
        else tokens_.push_back({Kind::Literal, std::move(text)});
    };
    // Literals leave this flag alone, so it survives the colon: in "dd.mm hh:mm" the first mm is
    // Month2 and the second Minute2.
    bool afterHour = false;  // "m" right after an hour means minutes
    const qsizetype n = format.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = format.at(i);
        const QChar lc = c.toLower();
        if (c == u'"' || c == u'\'') {
            const qsizetype end = format.indexOf(c, i + 1);
            // Without a closing quote the rest of the format is literal; i then lands on n + 1,
            // which ends the loop.
            const qsizetype stop = end < 0 ? n : end;
            literal(utf8(format.mid(i + 1, stop - i - 1)));
            i = stop + 1;
            continue;
        }
        // A run of one letter in either case is one field: its length picks the form, as d, dd,
        // ddd and dddd give day number, padded number, short name and long name.
        qsizetype count = 1;
        while (i + count < n && format.at(i + count).toLower() == lc) ++count;
        auto add = [this](Kind k) { tokens_.push_back({k, {}}); };
        if (lc == u'd') {
            add(count == 1 ? Kind::Day : count == 2 ? Kind::Day2 : count == 3 ? Kind::DayShort : Kind::DayLong);
            afterHour = false;
        } else if (lc == u'm') {
            if (afterHour) add(count == 1 ? Kind::Minute : Kind::Minute2);
            else add(count == 1 ? Kind::Month : count == 2 ? Kind::Month2 : count == 3 ? Kind::MonthShort : Kind::MonthLong);
            afterHour = false;
        } else if (lc == u'y') {
            add(count <= 2 ? Kind::Year2 : Kind::Year4);
            afterHour = false;
        } else if (lc == u'h') {
            add(count == 1 ? Kind::Hour : Kind::Hour2);
            afterHour = true;
        } else if (lc == u'n') {
            add(count == 1 ? Kind::Minute : Kind::Minute2);
            afterHour = false;
        } else if (lc == u's') {
            add(count == 1 ? Kind::Second : Kind::Second2);
            afterHour = false;
        } else if (lc == u'z') {
            add(count < 3 ? Kind::Msec : Kind::Msec3);
            afterHour = false;
        } else if (c == u'/') {
            // Each slash or colon becomes one regional separator, so a doubled one stays doubled.
            literal(utf8(QString(count, regional.dateSeparator)));
        } else if (c == u':') {
            literal(utf8(QString(count, regional.timeSeparator)));
        } else {
            literal(utf8(format.mid(i, count)));
        }
        i += count;
    }
}

void DateFormat::append(std::string& out, const db::DateTime& v) const {
    for (const Token& t : tokens_) {
        switch (t.kind) {
        case Kind::Literal: out += t.literal; break;
        case Kind::Day: number(out, v.day, 1); break;
        case Kind::Day2: number(out, v.day, 2); break;
        case Kind::Month: number(out, v.month, 1); break;
        case Kind::Month2: number(out, v.month, 2); break;
        case Kind::Year2: number(out, v.year % 100, 2); break;
        case Kind::Year4: number(out, v.year, 4); break;
        case Kind::Hour: number(out, v.hour, 1); break;
        case Kind::Hour2: number(out, v.hour, 2); break;
        case Kind::Minute: number(out, v.minute, 1); break;
        case Kind::Minute2: number(out, v.minute, 2); break;
        case Kind::Second: number(out, v.second, 1); break;
        case Kind::Second2: number(out, v.second, 2); break;
        case Kind::Msec: number(out, v.msec, 1); break;
        case Kind::Msec3: number(out, v.msec, 3); break;
        case Kind::DayShort:
        case Kind::DayLong: {
            // Names are rare in a record line: the locale is asked only here.
            const QDate d(v.year, v.month, v.day);
            // A date that does not exist falls back to 1, Monday, because dayOfWeek() of an
            // invalid QDate is 0, which names no day.
            out += utf8(QLocale::system().dayName(d.isValid() ? d.dayOfWeek() : 1,
                                                  t.kind == Kind::DayShort ? QLocale::ShortFormat : QLocale::LongFormat));
            break;
        }
        case Kind::MonthShort:
        case Kind::MonthLong:
            // A month outside 1 to 12 is written as January.
            out += utf8(QLocale::system().monthName(v.month >= 1 && v.month <= 12 ? v.month : 1,
                                                    t.kind == Kind::MonthShort ? QLocale::ShortFormat : QLocale::LongFormat));
            break;
        }
    }
}

QString DateFormat::format(const db::DateTime& value) const {
    std::string s;
    append(s, value);
    return QString::fromStdString(s);
}

QString FormatDateTimeText(const QString& format, const QDateTime& value, const RegionalSettings& regional) {
    return DateFormat(format, regional).format(db::DateTime::fromQDateTime(value));
}

QString DefaultDateTimeText(const QDateTime& value, const RegionalSettings& regional) {
    const db::DateTime v = db::DateTime::fromQDateTime(value);
    std::string s;
    DateFormat(regional.shortDateFormat, regional).append(s, v);
    // Milliseconds do not count: 00:00:00.500 is written as the date alone, like midnight.
    if (v.hour != 0 || v.minute != 0 || v.second != 0) {
        s += ' ';
        DateFormat(regional.longTimeFormat, regional).append(s, v);
    }
    return QString::fromStdString(s);
}

namespace {

// Prices and quantities: a value that is exactly the double nearest to a decimal of at
// most six places and fifteen digits in all. Then "%.15g" prints that decimal, and plain
// integer arithmetic finds it.
bool appendFewDecimals(std::string& out, double value, std::string_view separator) {
    static constexpr double kScale[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
    static constexpr long long kUnit[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
    const double magnitude = std::fabs(value);
    // Negative zero compares equal to 0 as well, so no sign is written for it.
    if (value == 0) {
        out += '0';
        return true;
    }
    // Outside this range "%.15g" may choose the exponent form.
    if (magnitude < 1e-4 || magnitude >= 1e14) return false;
    // The fewest places win, so there are no trailing zeros. For 12.35 neither a whole number nor
    // tenths give the value back, but k = 2 does with 1235 / 100, and the text is 12, the
    // separator and 35.
    for (int k = 0; k <= 6; ++k) {
        const double scaled = std::nearbyint(value * kScale[k]);
        // Below 1e15 both operands are exact in a double and the division rounds correctly, so
        // equality proves that the value is the double nearest to this decimal. The same bound
        // keeps it to fifteen digits.
        if (std::fabs(scaled) >= 1e15 || scaled / kScale[k] != value) continue;
        long long r = static_cast<long long>(scaled);
        if (r < 0) {
            // The sign is written separately because -0.5 has the whole part -5 / 10 = 0, which
            // would lose it.
            out += '-';
            r = -r;
        }
        char buf[24];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, r / kUnit[k]);
        out.append(buf, end);
        if (k > 0) {
            out += separator;
            std::string fraction = std::to_string(r % kUnit[k]);
            // Puts back the zeros the remainder lost: 5.05 has r = 505, remainder 5 and k = 2, so
            // one zero goes before the 5.
            out.append(std::size_t(k) - fraction.size(), '0');
            out += fraction;
        }
        return true;
    }
    return false;
}

// "%.15g" from the shortest round-trip digits; false when there are more than 15.
bool appendShortFloat(std::string& out, double value, std::string_view separator) {
    char buf[40];
    // Gives the shortest digits that read back as the value, one of them before the point:
    // 0.00001234 becomes 1.234e-05, so the digits are 1234 and the exponent is -5.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    if (ec != std::errc()) return false;
    const std::string_view text(buf, std::size_t(end - buf));
    const std::size_t e = text.find('e');
    if (e == std::string_view::npos) return false;
    std::string_view mantissa = text.substr(0, e);
    const bool negative = !mantissa.empty() && mantissa.front() == '-';
    if (negative) mantissa.remove_prefix(1);
    char digits[20];
    int count = 0;
    for (const char c : mantissa) {
        if (c == '.') continue;
        // A sixteenth digit means the value has to be rounded, which is left to the caller;
        // nothing has been appended to out yet.
        if (count == 15) return false;
        digits[count++] = c;
    }
    int exponent = 0;
    // from_chars takes a minus but no plus, so the plus is stepped over.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
    const bool zero = count == 1 && digits[0] == '0';
    if (negative && !zero) out += '-';
    // With a point as separator 0.00001234 ends here as 1.234E-5 and 1e15 as 1E15: no plus and no
    // padding in the exponent.
    if (exponent < -4 || exponent >= 15) {
        out += digits[0];
        if (count > 1) {
            out += separator;
            out.append(digits + 1, std::size_t(count - 1));
        }
        out += 'E';
        out += std::to_string(exponent);
        return true;
    }
    if (exponent < 0) {
        out += '0';
        out += separator;
        // Zeros between the point and the first digit: 0.00012345 has exponent -4 and gets three.
        out.append(std::size_t(-exponent - 1), '0');
        out.append(digits, std::size_t(count));
        return true;
    }
    // Digits before the point: 123.4567891 has exponent 2, so three. When there are fewer digits
    // than that, zeros fill up: 2e14 is a 2 and fourteen zeros.
    const int whole = exponent + 1;
    if (count <= whole) {
        out.append(digits, std::size_t(count));
        out.append(std::size_t(whole - count), '0');
        return true;
    }
    out.append(digits, std::size_t(whole));
    out += separator;
    out.append(digits + whole, std::size_t(count - whole));
    return true;
}

}  // namespace

void AppendFloatText(std::string& out, double value, std::string_view separator) {
    if (std::isnan(value)) {
        out += "NAN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-INF" : "INF";
        return;
    }
    char buf[64];
    // As printf's "%.15g": 15 significant digits, exponent form outside 1E-5 .. 1E15.
    // The shortest digits that read back as the value are those digits whenever there
    // are at most 15 of them, and much cheaper to find; otherwise the slow way.
    if (appendFewDecimals(out, value, separator) || appendShortFloat(out, value, separator)) return;
    // Reached by values that need 16 or 17 digits: 0.1 + 0.2 is 0.30000000000000004 and rounds to
    // 0.3 here.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    std::string_view text(buf, std::size_t(end - buf));
    if (text == "-0") text = "0";
    const std::size_t e = text.find('e');
    const std::string_view mantissa = text.substr(0, e);
    for (char c : mantissa) {
        if (c == '.') out += separator;
        else out += c;
    }
    if (e == std::string_view::npos) return;
    out += 'E';
    // Brings the exponent to the form appendShortFloat() writes: e-05 becomes E-5, e+15 becomes
    // E15.
    std::string_view exponent = text.substr(e + 1);
    if (!exponent.empty() && exponent[0] == '+') exponent.remove_prefix(1);
    if (!exponent.empty() && exponent[0] == '-') {
        out += '-';
        exponent.remove_prefix(1);
    }
    while (exponent.size() > 1 && exponent[0] == '0') exponent.remove_prefix(1);
    out += exponent;
}

QString FloatText(double value, QChar decimalSeparator) {
    std::string s;
    AppendFloatText(s, value, utf8(QString(decimalSeparator)));
    return QString::fromStdString(s);
}

// Drops outer blanks, needless zeros and a plus, then swaps the point: -007.50 with a comma gives
// -7,5.
void AppendDecimalText(std::string& out, std::string_view text, std::string_view separator) {
    std::string_view t = text;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    bool negative = false;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    const std::size_t point = t.find('.');
    std::string_view whole = t.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : t.substr(point + 1);
    auto digitsOnly = [](std::string_view s) {
        for (char c : s)
            if (c < '0' || c > '9') return false;
        return true;
    };
    // 1e3 fails this test and comes out as the float 1000; 1.2.3 is no number at all and is copied
    // as it came, outer blanks included.
    if (!digitsOnly(whole) || !digitsOnly(fraction) || (whole.empty() && fraction.empty())) {
        // Not a plain decimal: a number in another form is written as a float, anything
        // else as it came.
        bool ok = false;
        const double v = QString::fromUtf8(text.data(), qsizetype(text.size())).trimmed().toDouble(&ok);
        if (ok) AppendFloatText(out, v, separator);
        else out += text;
        return;
    }
    while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
    // A text such as .5 has no whole part and gets a 0 before the separator.
    if (whole.empty()) whole = "0";
    while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
    // -0.00 has become a bare 0 by now and gets no sign.
    if (negative && !(whole == "0" && fraction.empty())) out += '-';
    out += whole;
    if (!fraction.empty()) {
        out += separator;
        out += fraction;
    }
}

QString DecimalText(const QString& text, QChar decimalSeparator) {
    std::string s;
    const std::string in = text.toStdString();
    AppendDecimalText(s, in, utf8(QString(decimalSeparator)));
    return QString::fromStdString(s);
}

QString WireDateTimeText(const QDateTime& value, const RegionalSettings& regional) {
    // The format has neither slashes nor names, so the time separator is the one setting that
    // shows in the result.
    return FormatDateTimeText(QStringLiteral("dd.mm.yyyy hh:nn:ss"), value,
                              RegionalSettings{u',', {}, {}, u'.', regional.timeSeparator});
}

QDateTime ZeroDateTime() { return QDateTime(QDate(1899, 12, 30), QTime(0, 0, 0)); }

std::optional<QDateTime> ParseWireDateTime(const QString& text) {
    static const QRegularExpression form(QStringLiteral(
        "^\\s*(\\d{1,2})\\.(\\d{1,2})\\.(\\d{2}|\\d{4})(?:\\s+(\\d{1,2}):(\\d{1,2})(?::(\\d{1,2}))?)?\\s*$"));
    const auto m = form.match(text);
    if (m.hasMatch()) {
        int year = m.captured(3).toInt();
        // 49 is read as 2049, 50 as 1950.
        if (m.capturedLength(3) == 2) year += year < 50 ? 2000 : 1900;
        const QDate date(year, m.captured(2).toInt(), m.captured(1).toInt());
        // Groups the text left out are empty and convert to 0: no time means midnight, no seconds
        // :00.
        const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
        // The pattern accepts 31.02.2024 and 25:00; these checks turn them away.
        if (date.isValid() && time.isValid()) return QDateTime(date, time);
    }
    return std::nullopt;
}

QString NotADateText(const QString& text) { return u'\'' + text + QStringLiteral("' is not a valid date and time"); }

QDateTime ParseTerminalDateTime(const QString& text) {
    if (const std::optional<QDateTime> v = ParseWireDateTime(text)) return *v;
    throw Error::terminalInput(NotADateText(text));
}

}  // namespace zldr
