#pragma once
// A small, coherent shop in an empty embedded database, so that someone trying the
// server out has goods to scan, documents to take into work and staff to log in with.

#include "base/status.h"
#include "db/database.h"
#include "db/sql.h"

#include <QString>

namespace zldr {

// The documents every demo shop holds, for the README and the tests: a receipt into the
// shop, dated as below, number "ПР-0001".
inline constexpr const char* kDemoReceiptNumber = "ПР-0001";
inline constexpr const char* kDemoReceiptDate = "14.12.2026 09:30:00";

// Fills the database of info: first the schema worker's schedule until the schema is
// complete, then the shop in one transaction. Refuses a SQL Server database and a
// database that already holds goods, staff, warehouses, counterparties, terminals or
// documents. The counts of rows written per table ("GOODS 12, BARCODES 15, ...").
[[nodiscard]] Result<QString> FillDemoData(const db::ConnectionInfo& info);

// The statements filling runs, for the statement catalogue.
db::StatementList DemoDataStatements();

}  // namespace zldr
