#pragma once
// The terminal's device prefix ("ТД" plus two letters), fetched or assigned on first
// contact.

#include <QString>

namespace zldr {

class ExchangeContext;

// "_" + the prefix of the terminal deviceId, or empty text when the database fails.
// Opens and closes its own connection; leaves nothing behind in the exchange.
QString GetDevicePrefix(ExchangeContext& ctx, const QString& deviceId);

}  // namespace zldr
