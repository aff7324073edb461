#pragma once
// Installing the server as a systemd service named after the service name.

#include <QString>

namespace zldr {

struct UnitLocation {
    QString directory;       // where the unit file goes
    bool runSystemctl = true;  // false when the directory was overridden (tests, packaging)
};

// --unit-dir, else $ZLDR_SYSTEMD_UNIT_DIR, else /etc/systemd/system.
UnitLocation ResolveUnitLocation(const QString& overrideDir);

// The unit name for a service name: characters systemd does not allow are escaped as
// "\xNN", the way systemd-escape does.
QString UnitNameFor(const QString& serviceName);
QString UnitFileText(const QString& serviceName, const QString& executable, const QString& home);

// Both return an error text, empty on success.
QString InstallUnit(const UnitLocation& where, const QString& serviceName,
                    const QString& executable, const QString& home);
QString UninstallUnit(const UnitLocation& where, const QString& serviceName);
bool UnitInstalled(const UnitLocation& where, const QString& serviceName);

}  // namespace zldr
