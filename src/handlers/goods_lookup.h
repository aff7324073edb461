#pragma once
// The goods lookup: a terminal that does not know a scanned barcode, a typed key or an
// article asks for the goods item, and gets each goods record found with its barcodes
// (and their units), its shelf-life rules and its group chain. Terminals with outdated
// software are told to update instead.

#include "db/sql.h"
#include "protocol/dispatch.h"

namespace zldr {

class ExchangeContext;

// Row 21 of the command table: GOODS_LOAD_IDN, GOODS_LOAD_BARCODES(25), GOODS_LOAD_ARTICUL.
std::vector<CommandRow> GoodsLookupCommands();

db::StatementList GoodsLookupStatements();

}  // namespace zldr
