#pragma once
// The terminal's device prefix ("ТД" plus two letters), fetched or assigned on first
// contact.

#include "db/sql.h"
#include "protocol/dispatch.h"

#include <QString>

namespace zldr {

class ExchangeContext;

// The 36 letters of the prefixes, in candidate order.
extern const QString kPrefixAlphabet;

// Candidate number i (0 .. 1295): "ТД" + letter i / 36 + letter i % 36.
QString PrefixCandidate(int index);

// "_" + the prefix of the terminal deviceId, or empty text when the database fails.
// Opens and closes its own connection; leaves nothing behind in the exchange.
[[nodiscard]] QString GetDevicePrefix(ExchangeContext& ctx, const QString& deviceId);

// Row 1 of the command table: TESTCONNECTION, whose DEVPRF form asks for the prefix.
std::vector<CommandRow> TestConnectionCommands();

db::StatementList DevicePrefixStatements();

}  // namespace zldr
