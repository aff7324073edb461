#pragma once
// Staff log-in on a terminal: "<LOGIN_PERSONAL>" records who starts or ends work on it,
// "<LOGIN_CORRECT_DT>" checks the terminal's clock and fetches the staff member's record
// and warehouses. Both carry their request in the command line.

#include "db/sql.h"

namespace zldr {

class ExchangeContext;

void LoginPersonal(ExchangeContext& ctx);
void LoginCorrectDt(ExchangeContext& ctx);

db::StatementList LoginStatements();

}  // namespace zldr
