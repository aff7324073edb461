#include "protocol/handlers.h"

namespace zldr {

// One line per built command family, e.g.
//   RegisterHandler(QStringLiteral("GETNEWPACK"), &GetNewPack);
void InstallHandlers() {}

}  // namespace zldr
