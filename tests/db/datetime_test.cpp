// Fixed-position date-time text and the day-count form of date-times.

#include "db/datetime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

namespace zldr::db {
// Readable failure output.
void PrintTo(const DateTime& v, std::ostream* os) {
    // GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the
    // namespace of DateTime; moved out, failures would fall back to a raw dump.
    std::string s;
    // The milliseconds follow as a plain count without padding: 2 ms reads ".2", 400 ms reads
    // ".400".
    AppendIsoDateTime(s, v);
    *os << s << '.' << v.msec << (IsValidDateTime(v) ? "" : " (invalid)");
}
}  // namespace zldr::db

using namespace zldr::db;

namespace {

// Parts left out are zero, so at(2024, 2, 29) is midnight, which is also what a text with a date
// alone must give.
DateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) { return {y, mo, d, h, mi, s, ms}; }

// A refusal is an empty optional, not an invalid DateTime. Fraction digits count from the left, so
// ".4" is 400 ms; digits past the third are dropped but still checked, which is why ".1234x" is
// refused.
TEST(DateTimeParse, AcceptsTheIsoFormsAndNothingElse) {
    const struct {
        const char* text;
        std::optional<DateTime> expected;
    } cases[] = {
        {"2024-02-29 23:05:09", at(2024, 2, 29, 23, 5, 9)},
        {"2024-02-29T23:05:09", at(2024, 2, 29, 23, 5, 9)},
        {"2024-02-29 23:05", at(2024, 2, 29, 23, 5)},
        {"2024-02-29", at(2024, 2, 29)},
        {"2024-02-29 23:05:09.4", at(2024, 2, 29, 23, 5, 9, 400)},
        {"2024-02-29 23:05:09.45", at(2024, 2, 29, 23, 5, 9, 450)},
        {"2024-02-29 23:05:09.456", at(2024, 2, 29, 23, 5, 9, 456)},
        {"2024-02-29 23:05:09.4569999", at(2024, 2, 29, 23, 5, 9, 456)},  // cut, not rounded
        {"2024-02-29T23:05:09.000", at(2024, 2, 29, 23, 5, 9)},
        {" \t2024-02-29 23:05:09 ", at(2024, 2, 29, 23, 5, 9)},
        {"2024-02-29 ", at(2024, 2, 29)},
        {"2000-02-29", at(2000, 2, 29)},
        {"0001-01-01 00:00:00", at(1, 1, 1)},
        {"9999-12-31 23:59:59.999", at(9999, 12, 31, 23, 59, 59, 999)},
        // No real date or time of day.
        {"2023-02-29", std::nullopt},
        {"1900-02-29", std::nullopt},
        {"2024-04-31", std::nullopt},
        {"2024-13-01", std::nullopt},
        {"2024-00-10", std::nullopt},
        {"2024-01-00", std::nullopt},
        {"0000-01-01", std::nullopt},
        {"2024-01-31 24:00", std::nullopt},
        {"2024-01-31 24:00:00", std::nullopt},
        {"2024-01-31 23:60", std::nullopt},
        {"2024-01-31 23:59:60", std::nullopt},
        // Not of the shape.
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"2024-1-31", std::nullopt},
        {"2024/01/31", std::nullopt},
        {"31.01.2024", std::nullopt},
        {"+024-01-31", std::nullopt},
        {"2024-01-31x", std::nullopt},
        {"2024-01-31T", std::nullopt},
        {"2024-01-31 8:09:10", std::nullopt},
        {"2024-01-31 08:9", std::nullopt},
        {"2024-01-31 08-09-10", std::nullopt},
        {"2024-01-31 08:09:1", std::nullopt},
        {"2024-01-31 08:09:10.", std::nullopt},
        {"2024-01-31 08:09:10.12a", std::nullopt},
        {"2024-01-31 08:09:10.1234x", std::nullopt},
        {"2024-01-31 08:09:10Z", std::nullopt},
        {"2024-01-31 08:09:10+01:00", std::nullopt},
        {"2024-01-31  08:09:10", std::nullopt},
    };
    for (const auto& k : cases) {
        // The quotes in the failure text keep the empty and the blank-only cases visible.
        EXPECT_EQ(ParseIsoDateTime(std::string_view(k.text)), k.expected) << '"' << k.text << '"';
        // The UTF-16 reader agrees with the byte reader.
        EXPECT_EQ(ParseIsoDateTime(QStringView(QString::fromLatin1(k.text))), k.expected) << '"' << k.text << '"';
    }
    // Digits of other scripts are no digits here.
    EXPECT_EQ(ParseIsoDateTime(QStringView(QStringLiteral("２０２４-01-31"))), std::nullopt);
    // Full-width digits count as digits for QChar::isDigit. The first text has them in the year,
    // this one in the hour after a good date, so both halves are covered.
    EXPECT_EQ(ParseIsoDateTime(QStringView(QStringLiteral("2024-01-31 ０８:09"))), std::nullopt);
}

// Days since 30.12.1899, the fraction the time of day: for negative values too, as the
// classic form counts them (-1.25 is 29.12.1899 06:00, not 28.12.1899 18:00).
TEST(DateTimeFromDays, CountsFromTheZeroDate) {
    // Rounding to milliseconds comes before the split into day and time: -1.9999999999 becomes -2,
    // the 28th. Split first, day -1 with a time rounded up to 24:00 would carry forward to the
    // 30th.
    const struct {
        double days;
        DateTime expected;
    } cases[] = {
        {0, at(1899, 12, 30)},
        {1, at(1899, 12, 31)},
        {1.5, at(1899, 12, 31, 12)},
        {2, at(1900, 1, 1)},
        {0.25, at(1899, 12, 30, 6)},
        {60, at(1900, 2, 28)},
        {61, at(1900, 3, 1)},  // no 29.02.1900 in between
        {45351.75, at(2024, 2, 29, 18)},
        {45351 + 1.0 / 86400, at(2024, 2, 29, 0, 0, 1)},
        {45351 + 0.0016 / 86400, at(2024, 2, 29, 0, 0, 0, 2)},  // whole milliseconds, rounded
        {0.9999999999, at(1899, 12, 31)},                            // rounds into the next day
        {2958465.9999999, at(9999, 12, 31, 23, 59, 59, 991)},
        {-1, at(1899, 12, 29)},
        {-1.25, at(1899, 12, 29, 6)},
        {-0.5, at(1899, 12, 30, 12)},
        {-2.75, at(1899, 12, 28, 18)},
        {-1.9999999999, at(1899, 12, 28)},
        {-36522, at(1800, 1, 1)},
        {-693593, at(1, 1, 1)},
    };
    for (const auto& k : cases) {
        // Equality is exact to the millisecond although 1.0 / 86400 has no exact double, so a
        // result cut instead of rounded could miss by one.
        EXPECT_EQ(DateTime::fromDays(k.days), k.expected) << k.days;
        // The first and last calendar days are among the cases, so the limits themselves must
        // count as valid.
        EXPECT_TRUE(IsValidDateTime(DateTime::fromDays(k.days))) << k.days;
    }
}

// Failure shows only in the returned value, so a caller has to ask IsValidDateTime before using
// it.
TEST(DateTimeFromDays, OutsideTheCalendarIsInvalid) {
    // The first two lie one day past 31.12.9999 (2958465) and one before 01.01.0001 (-693593). In
    // milliseconds 1e18 days exceed 64 bits, and converting such a value, an infinity or a NaN to
    // an integer is undefined in C++.
    for (const double days : {2958466.0, -693594.0, 1e18, -1e18, std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_FALSE(IsValidDateTime(DateTime::fromDays(days))) << days;
}

}  // namespace
