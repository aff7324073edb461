#pragma once
// "GETNEWDOC": the terminal's periodic poll. It answers how many documents of each kind
// wait for work, hands over the terminal's settings in one record, optionally the weight
// barcode layouts, and then takes one status line in the same connection.

#include "db/sql.h"
#include "protocol/dispatch.h"

namespace zldr {

class ExchangeContext;

// Row 15 of the command table: GETNEWDOC and GETNEWDOCBAR in their forms.
std::vector<CommandRow> DocumentPollCommands();

db::StatementList DocumentPollStatements();

}  // namespace zldr
