#pragma once
// A price check raised on the shop floor (a label to print, goods to restock, goods
// missing), stored for the accounting side; and the movements of one serial number.

#include "db/sql.h"

namespace zldr {

class ExchangeContext;

// The bodies of their database frame rows (the request line has been read).
void GoodsPriceCheck(ExchangeContext& ctx);
void SerialNumberStory(ExchangeContext& ctx);

db::StatementList PriceCheckStatements();

}  // namespace zldr
