/*
 * Turns the four connection values and the driver settings into one ConnectionInfo and publishes
 * it to all threads. SetConnectionParameters builds the new object completely before swapping the
 * shared pointer, and it is never changed afterwards, so readers need no lock and may keep the one
 * they loaded.
 */
#include "host/connection_params.h"

#include "host/paths.h"
#include "host/settings.h"

#include <atomic>

namespace zldr {

namespace {

std::atomic<std::shared_ptr<const db::ConnectionInfo>> g_current;

// An ODBC attribute value in braces when it holds characters that would end or
// split the attribute, so a password with ';' cannot add attributes of its own.
QString odbcValue(const QString& v) {
    // Outer spaces call for braces too, as they could be lost from a bare value.
    if (!v.contains(';') && !v.contains('{') && !v.contains('}') && !v.contains('=') &&
        v.trimmed() == v)
        return v;
    QString escaped = v;
    // A closing brace is doubled so that it does not end the value: a;b}c becomes {a;b}}c}.
    escaped.replace("}", "}}");
    return "{" + escaped + "}";
}

// A database name is a file name for the embedded engine: it may not leave the DB folder.
QString sqliteFileName(const QString& database) {
    QString name = database.trimmed();
    // Separators go first, then leading dots: "../depot" becomes ".._depot" and then "_depot". A
    // name of dots alone ends up empty and takes the default.
    for (QChar c : {QChar('/'), QChar('\\'), QChar(':'), QChar('\0')}) name.replace(c, QChar('_'));
    while (name.startsWith('.')) name.remove(0, 1);
    if (name.isEmpty()) name = "TSD_DEPOT";
    return name;
}

}  // namespace

QString BuildOleDbConnectionString(const ConnectionParameters& p) {
    return "Provider=SQLOLEDB.1;Password=" + p.password +
           ";Persist Security Info=True;User ID=" + p.user +
           ";Initial Catalog=" + p.database.trimmed() + ";Data Source=" + p.host;
}

Result<db::Engine> EngineForDriver(const QString& driverSetting) {
    const QString driver = driverSetting.trimmed();
    if (driver.isEmpty() || driver.compare("SQLITE", Qt::CaseInsensitive) == 0) return db::Engine::Sqlite;
    if (driver.compare("MSSQL", Qt::CaseInsensitive) == 0) return db::Engine::Mssql;
    return Status::refused("DRIVER=" + driverSetting + " in " + SettingsFile() + " is not SQLITE or MSSQL");
}

Result<db::Engine> DriverSetting() { return EngineForDriver(ReadMainSetting("DRIVER", "SQLITE")); }

db::ConnectionInfo BuildConnectionInfo(const ConnectionParameters& p) {
    db::ConnectionInfo info;
    // Filled for both engines; of odbcString and sqliteFile only the one for the chosen engine is
    // set.
    info.oleDbString = BuildOleDbConnectionString(p);
    info.databaseName = p.database;
    if (DriverSetting().valueOr(db::Engine::Sqlite) == db::Engine::Mssql) {
        info.engine = db::Engine::Mssql;
        const QString odbcDriver = ReadMainSetting("ODBCDRIVER", "FreeTDS").trimmed();
        info.odbcString = "DRIVER={" + odbcDriver + "};SERVER=" + odbcValue(p.host) +
                          ";DATABASE=" + odbcValue(p.database.trimmed()) +
                          ";UID=" + odbcValue(p.user) + ";PWD=" + odbcValue(p.password) +
                          ";TDS_Version=7.4;ClientCharset=UTF-8";
    } else {
        info.engine = db::Engine::Sqlite;
        // Nothing is put between the folder and "DB/", so ProgramFolder() has to end with a
        // separator.
        info.sqliteFile = ProgramFolder() + "DB/" + sqliteFileName(p.database) + ".sqlite";
    }
    return info;
}

void SetConnectionParameters(const ConnectionParameters& p) {
    g_current.store(std::make_shared<const db::ConnectionInfo>(BuildConnectionInfo(p)));
}

std::shared_ptr<const db::ConnectionInfo> CurrentConnection() { return g_current.load(); }

QString DatabaseName() {
    // Loaded once, so the null test and the read concern the same object even if another thread
    // replaces it in between.
    auto c = g_current.load();
    return c ? c->databaseName : QString();
}

}  // namespace zldr
