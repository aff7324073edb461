#include "handlers/install.h"

#include "handlers/device_prefix.h"
#include "protocol/handlers.h"

namespace zldr {

// One line per built command family, e.g.
//   RegisterHandler(QStringLiteral("GETNEWPACK"), &GetNewPack);
void InstallBuiltInHandlers() { RegisterDevicePrefixSource(&GetDevicePrefix); }

db::StatementList HandlerStatements() {
    db::StatementList all;
    // Each family appends its list here, e.g. for (auto& s : PackStatements()) all.push_back(s);
    return all;
}

}  // namespace zldr
