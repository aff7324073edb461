#pragma once
// Installing the server as a systemd service named after the service name.

#include <QString>

namespace zldr {

struct UnitLocation {
    QString directory;       // where the unit file goes
    bool runSystemctl = true;  // false when the directory was overridden (tests, packaging)
};

// How the service runs.
struct UnitOptions {
    QString user;  // the account; empty: root
    int port = 0;  // the listener port: below 1024 the unit grants binding it
};

// A main thread that has not pinged for this long is restarted by systemd.
inline constexpr int kWatchdogSeconds = 60;

// --unit-dir, else $ZLDR_SYSTEMD_UNIT_DIR, else /etc/systemd/system.
UnitLocation ResolveUnitLocation(const QString& overrideDir);

// The unit name for a service name: characters systemd does not allow are escaped as
// "\xNN", the way systemd-escape does.
QString UnitNameFor(const QString& serviceName);
QString UnitFileText(const QString& serviceName, const QString& executable, const QString& home,
                     const UnitOptions& options = {});
// The owner of the program folder, who can write it; empty when that is root.
QString DefaultServiceUser(const QString& home);

// Both return an error text, empty on success.
QString InstallUnit(const UnitLocation& where, const QString& serviceName,
                    const QString& executable, const QString& home, const UnitOptions& options = {});
QString UninstallUnit(const UnitLocation& where, const QString& serviceName);
bool UnitInstalled(const UnitLocation& where, const QString& serviceName);

}  // namespace zldr
