#pragma once
// The interface variant 777 of the settings: documents named differently, a price caption
// for terminals and the error columns of document headers. Read once per process.

#include "db/sql.h"

namespace zldr {

class ExchangeContext;

// Whether SETTING.IFACE is 777; read on the exchange's connection by the first exchange
// that asks and kept until the process ends. No row or an empty value: not 777.
bool InterfaceVariant777(ExchangeContext& ctx);

db::StatementList InterfaceVariantStatements();

}  // namespace zldr
