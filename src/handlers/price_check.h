#pragma once
// A price check raised on the shop floor (a label to print, goods to restock, goods
// missing), stored for the accounting side; and the movements of one serial number.

#include "db/sql.h"
#include "protocol/dispatch.h"

namespace zldr {

class ExchangeContext;

// Rows 22 and 23 of the command table: GOODS_PRICECHECK and SNSTORY.
std::vector<CommandRow> PriceCheckCommands();

db::StatementList PriceCheckStatements();

}  // namespace zldr
