#pragma once
// Staff log-in on a terminal: "<LOGIN_PERSONAL>" records who starts or ends work on it,
// "<LOGIN_CORRECT_DT>" checks the terminal's clock and fetches the staff member's record
// and warehouses. Both carry their request in the command line.

#include "db/sql.h"
#include "protocol/dispatch.h"

namespace zldr {

class ExchangeContext;

// Rows 2 and 3 of the command table: <LOGIN_PERSONAL> and <LOGIN_CORRECT_DT>.
std::vector<CommandRow> LoginCommands();

db::StatementList LoginStatements();

}  // namespace zldr
