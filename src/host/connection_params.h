#pragma once
// The process-wide connection string and database name, replaced as one pair.

#include "db/database.h"

#include <QString>

#include <memory>

namespace zldr {

struct ConnectionParameters {
    QString user, password, database, host;
};

// Builds the documented OLE DB text: nothing escaped or quoted.
QString BuildOleDbConnectionString(const ConnectionParameters& p);
// Builds what a connection needs from the four values and the DRIVER / ODBC settings.
db::ConnectionInfo BuildConnectionInfo(const ConnectionParameters& p);

// Rebuilds the pair; readers on other threads see either the old or the new pair.
void SetConnectionParameters(const ConnectionParameters& p);
// The current pair; null until the main window core has built it.
std::shared_ptr<const db::ConnectionInfo> CurrentConnection();
QString ConnectionString();
QString DatabaseName();

}  // namespace zldr
