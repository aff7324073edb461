#pragma once
// Values of a terminal's request line as statement parameters: texts that stand for NULL
// when empty, numbers and dates checked before they reach the database, so both engines
// store the same values and a bad value gets a clear error.

#include "db/database.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace zldr::request {

// The tag's value of the request line, bound as text, or NULL when it is empty.
void BindTextOrNull(db::Statement& q, const QString& value);

// An integer ("-1", " 3 "); nothing when empty. An Error of kind TerminalInput naming the
// tag when the text is no integer.
[[nodiscard]] std::optional<qint64> Integer(const QString& tag, const QString& value);
// A decimal number with a point or a comma ("0.5", "0,5"); nothing when empty.
[[nodiscard]] std::optional<double> Decimal(const QString& tag, const QString& value);
// A date sent as "dd.mm.yyyy" with an optional time; nothing when empty.
[[nodiscard]] std::optional<QDateTime> Date(const QString& tag, const QString& value);

void BindInteger(db::Statement& q, const std::optional<qint64>& value);
void BindDecimal(db::Statement& q, const std::optional<double>& value);
void BindDate(db::Statement& q, const std::optional<QDateTime>& value);

}  // namespace zldr::request
