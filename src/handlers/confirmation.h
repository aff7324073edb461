#pragma once
// "SETDOCOKSTATUS": one work step recorded on a document header, nothing else. Only the
// terminal that holds the document may record it, unless the document is completed or in
// rework.

#include "db/sql.h"
#include "protocol/dispatch.h"

namespace zldr {

class ExchangeContext;

// Row 13 of the command table: SETDOCOKSTATUS.
std::vector<CommandRow> ConfirmationCommands();

db::StatementList ConfirmationStatements();

}  // namespace zldr
