/*
 * Turns the text of request tags into checked optional values and binds them to statements, an
 * absent value going in as NULL. Parsing and binding are separate steps, so a handler can refuse a
 * malformed value before it touches the database.
 */
#include "handlers/request_values.h"

#include "base/error.h"
#include "protocol/formats.h"

#include <cmath>

namespace zldr::request {

namespace {

[[noreturn]] void refuse(const QString& tag, const QString& value, const char* what) {
    throw Error::terminalInput(QStringLiteral("%1: \"%2\" %3").arg(tag, value, QLatin1String(what)));
}

}  // namespace

void BindTextOrNull(db::Statement& q, const QString& value) {
    if (value.isEmpty()) q.addNull();
    else q.addText(value);
}

std::optional<qint64> Integer(const QString& tag, const QString& value) {
    const QString text = value.trimmed();
    if (text.isEmpty()) return std::nullopt;
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    if (!ok) refuse(tag, value, "is not an integer");
    return n;
}

std::optional<double> Decimal(const QString& tag, const QString& value) {
    QString text = value.trimmed();
    if (text.isEmpty()) return std::nullopt;
    text.replace(u',', u'.');
    bool ok = false;
    const double n = text.toDouble(&ok);
    if (!ok || !std::isfinite(n)) refuse(tag, value, "is not a number");
    return n;
}

std::optional<QDateTime> Date(const QString& tag, const QString& value) {
    if (value.trimmed().isEmpty()) return std::nullopt;
    try {
        return ParseTerminalDateTime(value.trimmed());
    } catch (const std::exception&) {
        // The parser's own error is replaced by one that names the tag; refuse never returns, so
        // no value is needed here.
        refuse(tag, value, "is not a date");
    }
}

void BindInteger(db::Statement& q, const std::optional<qint64>& value) {
    if (value) q.addInt(*value);
    else q.addNull();
}

void BindDecimal(db::Statement& q, const std::optional<double>& value) {
    if (value) q.addDecimal(*value);
    else q.addNull();
}

void BindDate(db::Statement& q, const std::optional<QDateTime>& value) {
    if (value) q.addDateTime(*value);
    else q.addNull();
}

}  // namespace zldr::request
