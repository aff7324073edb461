#pragma once
// Installing the server as a systemd service named after the service name.

#include "base/status.h"

#include <QString>
#include <QStringList>

namespace zldr {

struct UnitLocation {
    QString directory;       // where the unit file goes
    bool runSystemctl = true;  // false when the directory was overridden (tests, packaging)
    // Looked in too for an installed unit: where the Debian package puts its own. Empty
    // when the directory was overridden.
    QStringList packageDirectories;
};

// How the service runs.
struct UnitOptions {
    QString user;  // the account; empty: root
    int port = 0;  // the listener port: below 1024 the unit grants binding it
};

// A main thread that has not pinged for this long is restarted by systemd.
inline constexpr int kWatchdogSeconds = 60;

// --unit-dir, else $ZLDR_SYSTEMD_UNIT_DIR, else /etc/systemd/system (and the package's
// /lib/systemd/system for an installed unit).
UnitLocation ResolveUnitLocation(const QString& overrideDir);

// The unit name for a service name: characters systemd does not allow are escaped as
// "\xNN", the way systemd-escape does.
QString UnitNameFor(const QString& serviceName);
QString UnitFileText(const QString& serviceName, const QString& executable, const QString& home,
                     const UnitOptions& options = {});
// The owner of the program folder, who can write it; empty when that is root.
QString DefaultServiceUser(const QString& home);

// Writes the unit file into the directory (made if missing) and nothing else: what install
// does before systemctl, and how the package build makes the unit it ships (the account
// is not looked up: it need not exist on the machine that writes the file).
Result<QString> WriteUnitFile(const QString& directory, const QString& serviceName, const QString& executable,
                              const QString& home, const UnitOptions& options = {});
// The unit file, then systemctl daemon-reload and enable unless the location says not to.
Status InstallUnit(const UnitLocation& where, const QString& serviceName, const QString& executable,
                   const QString& home, const UnitOptions& options = {});
// A unit the package shipped is refused: it goes with the package.
Status UninstallUnit(const UnitLocation& where, const QString& serviceName);
bool UnitInstalled(const UnitLocation& where, const QString& serviceName);

}  // namespace zldr
