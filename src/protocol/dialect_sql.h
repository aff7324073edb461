#pragma once
// A statement in both dialects, side by side; the SQL Server text is the reference.
// Command families keep theirs in lists a test can walk.

#include "db/database.h"

#include <QString>

namespace zldr {

struct DialectSql {
    const char* name;
    const char* mssql;
    const char* sqlite;
    QString text(db::Engine engine) const {
        return QString::fromUtf8(engine == db::Engine::Mssql ? mssql : sqlite);
    }
};

}  // namespace zldr
