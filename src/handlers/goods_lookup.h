#pragma once
// The goods lookup: a terminal that does not know a scanned barcode, a typed key or an
// article asks for the goods item, and gets each goods record found with its barcodes
// (and their units), its shelf-life rules and its group chain. Terminals with outdated
// software are told to update instead.

#include "db/sql.h"

namespace zldr {

class ExchangeContext;

// Before the ready line: the software version gate and the warehouse mode. False when
// the command ends there (its reply written).
bool GoodsLookupReady(ExchangeContext& ctx);
// After the request line: the count line and the goods found.
void GoodsLookup(ExchangeContext& ctx);

db::StatementList GoodsLookupStatements();

}  // namespace zldr
