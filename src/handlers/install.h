#pragma once
// Plugs every built command family into the handler registry of the exchange.

#include "db/sql.h"

namespace zldr {

// Called once at start, before the listener opens.
void InstallBuiltInHandlers();

// The statements of every command family, for the statement catalogue.
db::StatementList HandlerStatements();

}  // namespace zldr
