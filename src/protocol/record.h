#pragma once
// Reply encoding: a query row as one line of "<NAME>value</NAME>" fields, and the tag
// reader for the terminal's request lines.

#include "db/database.h"
#include "protocol/formats.h"

#include <QString>

namespace zldr {

// The text of one column value as the record line carries it, before clean-up.
// A column named exactly "DATE" is always read as a date-time (a null one as the zero
// date). Throws when a value cannot be turned into text.
QString FieldText(const db::Field& field, const RegionalSettings& regional);

// Takes CR, LF and TAB out, then blanks and control characters off both ends.
QString CleanValue(const QString& value);

// The record line of the statement's current row, columns in query order.
QString RowToLine(const db::Statement& query, const RegionalSettings& regional = {});

// "<" + name + ">" + value + "</" + name + ">".
QString TaggedField(const QString& name, const QString& value);

// The text between the first "<name>" and the first "</name>"; empty when either is
// missing or the closing tag comes first. Case-sensitive.
QString TagValue(const QString& line, const QString& name);

}  // namespace zldr
