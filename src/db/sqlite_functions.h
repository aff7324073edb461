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

struct sqlite3;

namespace zldr::db::sqlite {

// Registers the five functions on a connection; else the engine's message.
[[nodiscard]] Status RegisterAccountingFunctions(sqlite3* handle);

// Their names: only the program's own connections have them.
QStringList AccountingFunctionNames();

}  // namespace zldr::db::sqlite
