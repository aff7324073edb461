#pragma once
// The interface variant 777 of the settings: documents named differently, a price caption
// for terminals and the error columns of document headers.

#include "db/sql.h"

namespace zldr {

class ExchangeContext;

// Whether SETTING.IFACE is 777, as the poll uses it: read on the exchange's connection by
// the first exchange that asks and kept until the process ends. No row or an empty value:
// not 777.
[[nodiscard]] bool InterfaceVariant777(ExchangeContext& ctx);

// Whether the error columns of document headers are in use (SETTING.IFACE is 777), read
// afresh by each call: the accounting side may switch the variant while the server runs,
// and a failed completion must then be marked at once.
[[nodiscard]] bool DocumentErrorColumnsInUse(ExchangeContext& ctx);

db::StatementList InterfaceVariantStatements();

}  // namespace zldr
