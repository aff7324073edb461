#pragma once
// The command families built into the program: their command table and their statements.

#include "db/sql.h"
#include "protocol/dispatch.h"

#include <memory>

namespace zldr {

// The table of every built-in command family's rows, in the order of the dispatch table.
// The command counters name their families after it.
std::shared_ptr<const CommandTable> BuiltInCommands();

// The statements of every command family, for the statement catalogue.
db::StatementList HandlerStatements();

}  // namespace zldr
