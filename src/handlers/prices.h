#pragma once
// Prices and stock without a full catalogue download, and the search by name: one goods
// item with its blocks, the lines of one document, a dialogue that prices goods one key
// at a time, and the goods whose name holds a text.

#include "db/sql.h"
#include "protocol/dispatch.h"

namespace zldr {

class ExchangeContext;

// Rows 4 to 7 of the command table: GETNEWPRICEGOODS, GETNEWPRICEFORDOC,
// GETNEWPRICEFORNEW_DOC and GETGOODSBYNAME.
std::vector<CommandRow> PriceCommands();

db::StatementList PriceStatements();

}  // namespace zldr
