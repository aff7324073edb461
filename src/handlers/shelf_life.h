#pragma once
// Shelf life on the shop floor: a new last-sale date of goods in a warehouse, the markdown
// labels printed for them, and the list of goods whose shelf life needs attention, which
// the database computes while the terminal is kept waiting with keep-alive lines.

#include "db/database.h"
#include "db/sql.h"
#include "protocol/dispatch.h"

namespace zldr {

class ExchangeContext;

// The list's statement may run long: its connection and statement wait this many seconds.
constexpr int kShelfLifeCommandTimeout = 5000;
// Terminal software above this version (its dots removed) understands keep-alive lines.
constexpr qint64 kKeepAliveVersion = 14275;

// Rows 9 to 11 of the command table: SETNEWLIFE_, SETPRINTLIFE_ and GETGOODS_LIFE_.
std::vector<CommandRow> ShelfLifeCommands();

// "1.4.276" -> 14276; empty -> 0; an Error of kind TerminalInput when what is left is no
// number.
[[nodiscard]] qint64 SoftwareVersionNumber(const QString& version);

db::StatementList ShelfLifeStatements();

}  // namespace zldr
