#pragma once
// Text forms of numbers and dates: the server's regional settings used by record lines,
// and the fixed terminal form "dd.mm.yyyy hh:nn:ss" of dates the terminals send.

#include <QDateTime>
#include <QString>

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

// Renders value by a format string of the kind above.
QString FormatDateTimeText(const QString& format, const QDateTime& value,
                           const RegionalSettings& regional = {});

// Short date, then the long time unless the value is exactly midnight.
QString DefaultDateTimeText(const QDateTime& value, const RegionalSettings& regional);

// Shortest general form with 15 significant digits: "12,5", "0,00001", "1E-6", "1E20".
QString FloatText(double value, QChar decimalSeparator);

// A decimal number that arrives as text ("12.5000", "-.5"): trailing zeros dropped,
// the regional separator in place of the point. Text that is not a plain decimal is
// returned unchanged.
QString DecimalText(const QString& text, QChar decimalSeparator);

// "dd.mm.yyyy hh:nn:ss", the wire form of dates (time separator from the settings).
QString WireDateTimeText(const QDateTime& value, const RegionalSettings& regional = {});

// The zero date of the record line: 30.12.1899 00:00:00.
QDateTime ZeroDateTime();

// Parses a date sent by a terminal ("dd.mm.yyyy", optionally " hh:nn" or " hh:nn:ss",
// one- or two-digit fields). Throws std::runtime_error when it is not a date.
QDateTime ParseTerminalDateTime(const QString& text);

}  // namespace zldr
