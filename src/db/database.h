#pragma once
// The database access every command and the schema worker use: one connection per
// command and thread, statements bound to it, typed parameters, one-level transactions.
// Two engines sit behind it, each through its own C interface: embedded SQLite and SQL
// Server over ODBC (unixODBC with FreeTDS, or another ODBC driver).
//
// One header per concept; this one brings them together:
//   db_error.h       DbError, the failure of every operation
//   values.h         Value and Field, the values of a result row
//   datetime.h       calendar date-times as plain fields
//   connection.h     ConnectionInfo, Connection, Transaction
//   statement.h      Statement: text, parameters, forward-only cursor
//   session_pool.h   the embedded engine's kept sessions and what is known of its files
//   database_file.h  checkpoint and online backup of the embedded database file
//   sql.h            a statement in both dialects

#include "db/connection.h"
#include "db/database_file.h"
#include "db/datetime.h"
#include "db/db_error.h"
#include "db/session_pool.h"
#include "db/sql.h"
#include "db/statement.h"
#include "db/values.h"
