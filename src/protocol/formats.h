#pragma once
// Text forms of numbers and dates: the server's regional settings used by record lines,
// and the fixed terminal form "dd.mm.yyyy hh:nn:ss" of dates the terminals send.

#include "db/datetime.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zldr {

// Format strings use the classic day/month/year letters: d, m, yy/yyyy, h, n (minutes),
// s, z; "/" and ":" stand for the date and time separators; quoted text is literal.
struct RegionalSettings {
    QChar decimalSeparator = u',';
    QString shortDateFormat = QStringLiteral("dd.mm.yyyy");
    QString longTimeFormat = QStringLiteral("hh:nn:ss");
    QChar dateSeparator = u'.';
    QChar timeSeparator = u':';

    // Defaults overridden by the same-named keys of section fmMain of the settings file.
    static RegionalSettings FromSettings();
};

// A format string read once, then applied to many values without further parsing.
class DateFormat {
public:
    DateFormat() = default;
    DateFormat(const QString& format, const RegionalSettings& regional);
    // Appends the value's text as UTF-8.
    void append(std::string& out, const db::DateTime& value) const;
    QString format(const db::DateTime& value) const;

private:
    enum class Kind : unsigned char {
        Literal, Day, Day2, DayShort, DayLong, Month, Month2, MonthShort, MonthLong, Year2, Year4,
        Hour, Hour2, Minute, Minute2, Second, Second2, Msec, Msec3,
    };
    struct Token {
        Kind kind;
        std::string literal;
    };
    std::vector<Token> tokens_;
};

// Renders value by a format string of the kind above.
QString FormatDateTimeText(const QString& format, const QDateTime& value,
                           const RegionalSettings& regional = {});

// Short date, then the long time unless the value is exactly midnight.
QString DefaultDateTimeText(const QDateTime& value, const RegionalSettings& regional);

// Shortest general form with 15 significant digits: "12,5", "0,00001", "1E-6", "1E20".
QString FloatText(double value, QChar decimalSeparator);
void AppendFloatText(std::string& out, double value, std::string_view decimalSeparator);

// A decimal number that arrives as text ("12.5000", "-.5"): trailing zeros dropped,
// the regional separator in place of the point. Text that is not a plain decimal is
// returned unchanged.
QString DecimalText(const QString& text, QChar decimalSeparator);
void AppendDecimalText(std::string& out, std::string_view text, std::string_view decimalSeparator);

// "dd.mm.yyyy hh:nn:ss", the wire form of dates (time separator from the settings).
QString WireDateTimeText(const QDateTime& value, const RegionalSettings& regional = {});

// The zero date of the record line: 30.12.1899 00:00:00.
QDateTime ZeroDateTime();

// Parses a date in the terminals' form ("dd.mm.yyyy", optionally " hh:nn" or " hh:nn:ss",
// one- or two-digit fields); nothing when it is not a date.
[[nodiscard]] std::optional<QDateTime> ParseWireDateTime(const QString& text);
// "'text' is not a valid date and time".
QString NotADateText(const QString& text);
// The same for a date sent by a terminal: an Error of kind TerminalInput when it is none.
[[nodiscard]] QDateTime ParseTerminalDateTime(const QString& text);

}  // namespace zldr
