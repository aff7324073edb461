/*
 * Converts between calendar date-times held as plain fields, fixed-position text, Qt values and
 * day counts. Both text overloads run through one template that reads each part at its known
 * offset and then applies the calendar check once, at the end. Failure is an empty optional when
 * reading text, and all-zero fields or an invalid QDateTime in the other conversions; zero fields
 * fail the validity check because month 0 does not exist.
 */
#include "db/datetime.h"

#include <cmath>

namespace zldr::db {

namespace {

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must already be known to be 1 to 12, since it indexes the table directly.
int daysInMonth(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leapYear(y) ? 29 : kDays[m - 1];
}

// Clears *ok on a non-digit but never sets it, so one flag can collect the outcome of several
// calls; the caller starts it as true.
template <typename Char>
int digits(const Char* p, int n, bool* ok) {
    int v = 0;
    for (int i = 0; i < n; ++i) {
        const auto c = p[i];
        if (c < '0' || c > '9') {
            *ok = false;
            return 0;
        }
        v = v * 10 + int(c - '0');
    }
    return v;
}

template <typename Char>
std::optional<DateTime> parse(const Char* s, std::size_t n) {
    // Blanks around the value are allowed, as the stored text may carry them.
    while (n > 0 && (s[0] == ' ' || s[0] == '\t')) ++s, --n;
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t')) --n;
    // The length test comes first because the text need not be terminated: positions 4 and 7 exist
    // only once it has passed.
    if (n < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    bool ok = true;
    DateTime v;
    v.year = digits(s, 4, &ok);
    v.month = digits(s + 5, 2, &ok);
    v.day = digits(s + 8, 2, &ok);
    if (n > 10) {
        if ((s[10] != ' ' && s[10] != 'T') || n < 16 || s[13] != ':') return std::nullopt;
        v.hour = digits(s + 11, 2, &ok);
        v.minute = digits(s + 14, 2, &ok);
        if (n > 16) {
            if (n < 19 || s[16] != ':') return std::nullopt;
            v.second = digits(s + 17, 2, &ok);
            if (n > 19) {
                if (s[19] != '.' || n == 20) return std::nullopt;
                // Milliseconds from the first three fraction digits; the rest is dropped.
                const std::size_t frac = n - 20;
                int ms = digits(s + 20, int(frac < 3 ? frac : 3), &ok);
                // Scales a short fraction up to milliseconds: ".5" is read as 5 and becomes 50,
                // then 500.
                for (std::size_t i = frac; i < 3; ++i) ms *= 10;
                // Digits past the third do not count towards the value, but a stray character
                // among them still makes the whole text invalid.
                for (std::size_t i = 23; i < n; ++i)
                    if (s[i] < '0' || s[i] > '9') ok = false;
                v.msec = ms;
            }
        }
    }
    if (!ok || !IsValidDateTime(v)) return std::nullopt;
    return v;
}

// Writes the last two decimal digits with a leading zero; a year takes two calls, 2024 / 100
// giving "20" and 2024 giving "24".
void two(std::string& out, int v) {
    out += char('0' + v / 10 % 10);
    out += char('0' + v % 10);
}

}  // namespace

bool IsValidDateTime(const DateTime& v) {
    // The month range is tested before daysInMonth is called, which relies on it.
    return v.year >= 1 && v.year <= 9999 && v.month >= 1 && v.month <= 12 && v.day >= 1 &&
           v.day <= daysInMonth(v.year, v.month) && v.hour >= 0 && v.hour < 24 && v.minute >= 0 &&
           v.minute < 60 && v.second >= 0 && v.second < 60 && v.msec >= 0 && v.msec < 1000;
}

QDateTime DateTime::toQDateTime() const {
    if (!IsValidDateTime(*this)) return {};
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, msec));
}

DateTime DateTime::fromQDateTime(const QDateTime& value) {
    if (!value.isValid()) return {};
    const QDate d = value.date();
    const QTime t = value.time();
    return {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec()};
}

DateTime DateTime::fromDays(double days) {
    // The whole part counts days from 30.12.1899, backwards when negative; the fraction
    // is the time of day whatever the sign (-1.25 is 29.12.1899 06:00). Beyond a few
    // million days there is no calendar date: an invalid value.
    if (!std::isfinite(days) || std::fabs(days) > 1e7) return {};
    const double whole = std::trunc(days);
    long long dayCount = static_cast<long long>(whole);
    // Whole milliseconds, rounded half away from zero; a day's worth carries over.
    long long ms = std::llround(std::fabs(days - whole) * 86400000.0);
    // Rounding can reach a full day: 1.9999999999 gives 86400000 ms, which becomes 0 ms on day 2,
    // 01.01.1900 00:00.
    if (ms >= 86400000) {
        ms -= 86400000;
        dayCount += days < 0 ? -1 : 1;
    }
    const QDate date = QDate(1899, 12, 30).addDays(dayCount);
    if (!date.isValid()) return {};
    DateTime v;
    v.year = date.year();
    v.month = date.month();
    v.day = date.day();
    v.hour = int(ms / 3600000);
    v.minute = int(ms / 60000 % 60);
    v.second = int(ms / 1000 % 60);
    v.msec = int(ms % 1000);
    return v;
}

std::optional<DateTime> ParseIsoDateTime(std::string_view text) { return parse(text.data(), text.size()); }

std::optional<DateTime> ParseIsoDateTime(QStringView text) {
    return parse(reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size()));
}

// Milliseconds are not written, so a value read back from this text has msec 0.
void AppendIsoDateTime(std::string& out, const DateTime& v) {
    two(out, v.year / 100);
    two(out, v.year);
    out += '-';
    two(out, v.month);
    out += '-';
    two(out, v.day);
    out += ' ';
    two(out, v.hour);
    out += ':';
    two(out, v.minute);
    out += ':';
    two(out, v.second);
}

QDateTime parseSqliteDateTime(const QString& text) {
    const auto v = ParseIsoDateTime(QStringView(text));
    return v ? v->toQDateTime() : QDateTime();
}

}  // namespace zldr::db
