#pragma once
// "GETNEWDOC": the terminal's periodic poll. It answers how many documents of each kind
// wait for work, hands over the terminal's settings in one record, optionally the weight
// barcode layouts, and then takes one status line in the same connection.

#include "db/sql.h"

namespace zldr {

class ExchangeContext;

void GetNewDoc(ExchangeContext& ctx);

db::StatementList DocumentPollStatements();

}  // namespace zldr
