#pragma once
// Which warehouse a terminal's data belongs to: mode "0" global values, "1" per-warehouse
// values, "2" global values but documents selected by the terminal's warehouse.

#include "db/sql.h"

#include <QString>

namespace zldr {

class ExchangeContext;

// The statements used here, for the statement catalogue.
db::StatementList WarehouseModeStatements();

// Sets ctx.warehouseMode and ctx.deviceWarehouse for ctx.deviceId on the exchange's open
// connection. Database errors propagate.
void ResolveWarehouseMode(ExchangeContext& ctx);

}  // namespace zldr
