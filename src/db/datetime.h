#pragma once
// Calendar date-times as plain fields, read and written by fixed position. Record lines
// turn hundreds of thousands of values into text; QDateTime would consult the time-zone
// data for every one of them.

#include <QDateTime>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace zldr::db {

struct DateTime {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, msec = 0;

    bool operator==(const DateTime&) const = default;

    QDateTime toQDateTime() const;  // local time, as the rest of the program counts
    static DateTime fromQDateTime(const QDateTime& value);
    // A count of days since 30.12.1899 (the classic variant form), fraction = time of day.
    static DateTime fromDays(double days);
};

// True when the fields name a real calendar date and a time of day.
bool IsValidDateTime(const DateTime& value);

// "YYYY-MM-DD HH:MM:SS", optionally with 'T' for the blank, ".f…" after the seconds, or
// without the seconds, or the date alone. Nothing when the text is not of that shape or
// names no real date.
std::optional<DateTime> ParseIsoDateTime(std::string_view text);
std::optional<DateTime> ParseIsoDateTime(QStringView text);

// "YYYY-MM-DD HH:MM:SS"
void AppendIsoDateTime(std::string& out, const DateTime& value);

// Reads the embedded engine's date-time text back; invalid when it is not one.
QDateTime parseSqliteDateTime(const QString& text);

}  // namespace zldr::db
