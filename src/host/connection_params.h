#pragma once
// The process-wide connection pair: what every connection opens (the engine, its
// connection string, the database name), replaced as one.

#include "base/status.h"
#include "db/database.h"

#include <QString>

#include <memory>

namespace zldr {

struct ConnectionParameters {
    QString user, password, database, host;
};

// Builds the documented OLE DB text: nothing escaped or quoted.
QString BuildOleDbConnectionString(const ConnectionParameters& p);

// The engine a DRIVER value names: SQLITE (also when empty) or MSSQL, in any letter case.
// Anything else is refused, with the value and the settings file named: a mistyped
// driver must not serve an empty embedded database.
[[nodiscard]] Result<db::Engine> EngineForDriver(const QString& driverSetting);
// DRIVER of section fmMain.
[[nodiscard]] Result<db::Engine> DriverSetting();

// What a connection needs, from the four values and the DRIVER / ODBCDRIVER settings.
// DRIVER is checked before (DriverSetting): the start refuses an unknown one, and so does
// saving the connection parameters; should one still meet it, it is taken as SQLITE.
db::ConnectionInfo BuildConnectionInfo(const ConnectionParameters& p);

// Rebuilds the pair; readers on other threads see either the old or the new pair.
void SetConnectionParameters(const ConnectionParameters& p);
// The current pair; null until the main window core has built it.
std::shared_ptr<const db::ConnectionInfo> CurrentConnection();
// The database name of the current pair, as entered (not trimmed).
QString DatabaseName();

}  // namespace zldr
