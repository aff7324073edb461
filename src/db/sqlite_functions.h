#pragma once
// Simple embedded versions of the functions that the accounting side provides in a
// SQL Server database: get_goods_life, GET_GOODS_INV, GET_GOODS_LEFTOVER (table-valued)
// and get_can_return, get_caption_price_for_warehouse (scalar). They read the server's
// own tables on the calling connection, so they answer once the schema worker has
// created those tables; before that a call fails with the engine's "no such table".
//
// How callers write them on SQLite:
//   select * from get_goods_life(?, ?, ?, ?, 1)      (same text as on SQL Server)
//   select get_can_return(?, ?) as can_return        (SQL Server: dbo.get_can_return)
// A "dbo." before a scalar function is a syntax error here. Before a table function the
// engine (3.40) happens to ignore any schema name, but that is not to be relied on:
// write the table functions without a prefix on both engines.

#include "base/status.h"

#include <QStringList>
#include <string>

struct sqlite3;

namespace zldr::db::sqlite {

// The shelf-life list (get_goods_life) compares date(LAST_DATE) with the days it lists. The
// dates are stored as text "YYYY-MM-DD HH:MM:SS", which the index IX_GOODS_SHELF_LIFE_DATE
// on (IDN_WAREHOUSE, LAST_DATE) serves as a range of text. date() reads more forms than
// that, though, and another program may write any of them. Every text that begins with
// "YYYY-MM-DD" lies, in text order, within [its date - 4 days, its date + 2 days): the
// time, up to 24:59:59, and a time zone of up to 14:59 move the date by a day, and a day
// beyond its month's end (up to 31) by up to three; a form date() does not read gives
// NULL, which no list holds. So the list reads those within the listed days widened so,
// and every other value (not text, or text of another form: "now", a time of day, blanks
// in front, a Julian day number) apart through the partial index below, which holds
// nothing while the convention is kept. The filter itself is applied to both as before.
// One term, an OR, so that no range of another index on LAST_DATE can be taken from it and
// the planner takes this one.
inline constexpr const char* kShelfLifeOtherDate =
    "typeof(LAST_DATE) NOT IN ('text', 'null') OR NOT LAST_DATE GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]*'";

// The SELECT behind get_goods_life, for tests that compare it with other texts.
const std::string& GoodsLifeSelect();

// Registers the five functions on a connection; else the engine's message.
[[nodiscard]] Status RegisterAccountingFunctions(sqlite3* handle);

// Their names: only the program's own connections have them.
QStringList AccountingFunctionNames();

}  // namespace zldr::db::sqlite
