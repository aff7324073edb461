#pragma once
// Session set-up of the embedded engine: the conventions every connection follows.

#include "base/status.h"

struct sqlite3;

namespace zldr::db::sqlite {

// How long a connection waits for another writer before it reports "database is locked".
constexpr int kBusyTimeoutMs = 10000;

// Busy timeout, WAL, foreign keys, Unicode upper/lower and the accounting functions;
// else the engine's message. A connection opened for reading leaves the journal mode as
// the file has it.
[[nodiscard]] Status configure(sqlite3* handle, bool readOnly = false);

// Once per process, before the first connection opens: the library without its memory
// statistics, whose one global mutex every allocation of every connection would take.
void InitialiseLibrary();

// Runs a statement without result; else the engine's message.
[[nodiscard]] Status execSimple(sqlite3* handle, const char* sql);

}  // namespace zldr::db::sqlite
