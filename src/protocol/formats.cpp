#include "protocol/formats.h"

#include "host/settings.h"

#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace zldr {

RegionalSettings RegionalSettings::FromSettings() {
    RegionalSettings r;
    const QString sep = ReadMainSetting(QStringLiteral("DecimalSeparator"));
    if (!sep.isEmpty()) r.decimalSeparator = sep.at(0);
    const QString date = ReadMainSetting(QStringLiteral("ShortDateFormat"));
    if (!date.isEmpty()) r.shortDateFormat = date;
    const QString time = ReadMainSetting(QStringLiteral("LongTimeFormat"));
    if (!time.isEmpty()) r.longTimeFormat = time;
    return r;
}

namespace {

QString padded(int value, int width) { return QString::number(value).rightJustified(width, u'0'); }

}  // namespace

QString FormatDateTimeText(const QString& format, const QDateTime& value,
                           const RegionalSettings& regional) {
    const QDate d = value.date();
    const QTime t = value.time();
    const QLocale locale = QLocale::system();
    QString out;
    bool afterHour = false;  // "m" right after an hour means minutes
    const qsizetype n = format.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = format.at(i);
        const QChar lc = c.toLower();
        if (c == u'"' || c == u'\'') {
            const qsizetype end = format.indexOf(c, i + 1);
            const qsizetype stop = end < 0 ? n : end;
            out += format.mid(i + 1, stop - i - 1);
            i = stop + 1;
            continue;
        }
        qsizetype count = 1;
        while (i + count < n && format.at(i + count).toLower() == lc) ++count;
        if (lc == u'd') {
            if (count == 1) out += QString::number(d.day());
            else if (count == 2) out += padded(d.day(), 2);
            else if (count == 3) out += locale.dayName(d.dayOfWeek(), QLocale::ShortFormat);
            else out += locale.dayName(d.dayOfWeek(), QLocale::LongFormat);
            afterHour = false;
        } else if (lc == u'm') {
            if (afterHour) {
                out += count == 1 ? QString::number(t.minute()) : padded(t.minute(), 2);
            } else if (count == 1) {
                out += QString::number(d.month());
            } else if (count == 2) {
                out += padded(d.month(), 2);
            } else {
                out += locale.monthName(d.month(), count == 3 ? QLocale::ShortFormat : QLocale::LongFormat);
            }
            afterHour = false;
        } else if (lc == u'y') {
            out += count <= 2 ? padded(d.year() % 100, 2) : padded(d.year(), 4);
            afterHour = false;
        } else if (lc == u'h') {
            out += count == 1 ? QString::number(t.hour()) : padded(t.hour(), 2);
            afterHour = true;
        } else if (lc == u'n') {
            out += count == 1 ? QString::number(t.minute()) : padded(t.minute(), 2);
            afterHour = false;
        } else if (lc == u's') {
            out += count == 1 ? QString::number(t.second()) : padded(t.second(), 2);
            afterHour = false;
        } else if (lc == u'z') {
            out += count < 3 ? QString::number(t.msec()) : padded(t.msec(), 3);
            afterHour = false;
        } else if (c == u'/') {
            out += QString(count, regional.dateSeparator);
        } else if (c == u':') {
            out += QString(count, regional.timeSeparator);
        } else {
            out += format.mid(i, count);
        }
        i += count;
    }
    return out;
}

QString DefaultDateTimeText(const QDateTime& value, const RegionalSettings& regional) {
    QString text = FormatDateTimeText(regional.shortDateFormat, value, regional);
    const QTime t = value.time();
    if (t.hour() != 0 || t.minute() != 0 || t.second() != 0)
        text += u' ' + FormatDateTimeText(regional.longTimeFormat, value, regional);
    return text;
}

QString FloatText(double value, QChar decimalSeparator) {
    if (std::isnan(value)) return QStringLiteral("NAN");
    if (std::isinf(value)) return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", value);
    QString text = QString::fromLatin1(buf);
    const qsizetype e = text.indexOf(u'e');
    if (e >= 0) {
        const int exponent = text.mid(e + 1).toInt();
        text = text.left(e) + u'E' + QString::number(exponent);
    }
    if (text == QLatin1String("-0")) text = QStringLiteral("0");
    text.replace(u'.', decimalSeparator);
    return text;
}

QString DecimalText(const QString& text, QChar decimalSeparator) {
    static const QRegularExpression plain(QStringLiteral("^\\s*([+-]?)(\\d*)(?:\\.(\\d*))?\\s*$"));
    const auto m = plain.match(text);
    if (!m.hasMatch() || (m.capturedLength(2) == 0 && m.capturedLength(3) == 0)) {
        bool ok = false;
        const double v = text.trimmed().toDouble(&ok);
        return ok ? FloatText(v, decimalSeparator) : text;
    }
    QString whole = m.captured(2);
    while (whole.size() > 1 && whole.startsWith(u'0')) whole.remove(0, 1);
    if (whole.isEmpty()) whole = QStringLiteral("0");
    QString fraction = m.captured(3);
    while (fraction.endsWith(u'0')) fraction.chop(1);
    QString out = whole;
    if (!fraction.isEmpty()) out += decimalSeparator + fraction;
    const bool zero = whole == QLatin1String("0") && fraction.isEmpty();
    if (m.captured(1) == QLatin1String("-") && !zero) out.prepend(u'-');
    return out;
}

QString WireDateTimeText(const QDateTime& value, const RegionalSettings& regional) {
    return FormatDateTimeText(QStringLiteral("dd.mm.yyyy hh:nn:ss"), value,
                              RegionalSettings{u',', {}, {}, u'.', regional.timeSeparator});
}

QDateTime ZeroDateTime() { return QDateTime(QDate(1899, 12, 30), QTime(0, 0, 0)); }

QDateTime ParseTerminalDateTime(const QString& text) {
    static const QRegularExpression form(QStringLiteral(
        "^\\s*(\\d{1,2})\\.(\\d{1,2})\\.(\\d{2}|\\d{4})(?:\\s+(\\d{1,2}):(\\d{1,2})(?::(\\d{1,2}))?)?\\s*$"));
    const auto m = form.match(text);
    if (m.hasMatch()) {
        int year = m.captured(3).toInt();
        if (m.capturedLength(3) == 2) year += year < 50 ? 2000 : 1900;
        const QDate date(year, m.captured(2).toInt(), m.captured(1).toInt());
        const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
        if (date.isValid() && time.isValid()) return QDateTime(date, time);
    }
    throw std::runtime_error(("'" + text + "' is not a valid date and time").toStdString());
}

}  // namespace zldr
