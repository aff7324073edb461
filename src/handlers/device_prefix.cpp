#include "handlers/device_prefix.h"

namespace zldr {

// Not assigned yet: terminals get the bare answer until prefixes are stored.
QString GetDevicePrefix(ExchangeContext&, const QString&) { return {}; }

}  // namespace zldr
