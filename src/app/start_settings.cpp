/*
 * Checks the database engine, the listener's port and then its addresses before a start goes on.
 * CheckStartSettings returns at the first failure, so one start reports one bad setting even when
 * several are wrong.
 */
#include "app/start_settings.h"

#include "app/listener_settings.h"

#include "host/connection_params.h"
#include "host/paths.h"
#include "host/settings.h"

namespace zldr {

Status CheckPortSetting(const QString& port) {
    bool isNumber = false;
    const qlonglong n = port.trimmed().toLongLong(&isNumber);
    if (!isNumber || (n >= 1 && n <= 65535)) return Status::ok();
    return Status::refused("PORT=" + port + " in " + SettingsFile() + " is not a port number (1 to 65535)");
}

Status CheckStartSettings() {
    if (const Result<db::Engine> engine = DriverSetting(); !engine) return engine.status();
    if (Status port = CheckPortSetting(ReadMainSetting("PORT", "6001")); !port) return port;
    return CheckListenerAddresses();
}

}  // namespace zldr
