#pragma once
// Prices and stock without a full catalogue download, and the search by name: one goods
// item with its blocks, the lines of one document, a dialogue that prices goods one key
// at a time, and the goods whose name holds a text.

#include "db/sql.h"

namespace zldr {

class ExchangeContext;

// The bodies of their database frame rows (the request line has been read).
void GetNewPriceGoods(ExchangeContext& ctx);
void GetNewPriceForDoc(ExchangeContext& ctx);
void GetNewPriceForNewDoc(ExchangeContext& ctx);
void GetGoodsByName(ExchangeContext& ctx);

db::StatementList PriceStatements();

}  // namespace zldr
