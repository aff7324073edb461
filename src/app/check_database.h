#pragma once
// zldrserver --check-database: a self-test against the configured database that changes
// nothing. It reports the engine and its version, the collations, the rights of the login,
// what the next schema cycle would do (planned, not run), and every statement the commands
// send compiled by the server against the real tables without being run.
//
// How it keeps from changing anything:
// - the embedded database is opened read-only (never created, not pooled);
// - the schema cycle is planned through schema::QueryOnlyExecutor, which sends plain
//   queries only; a group whose check is a trial insert is not tried;
// - on SQLite a statement is compiled as "EXPLAIN <statement>" and only prepared: an
//   EXPLAIN never runs its statement, even stepped;
// - on SQL Server a query is described (sp_describe_first_result_set), any other statement
//   is compiled in a batch that starts with SET NOEXEC ON, all inside a transaction that
//   is rolled back, after every dbo object the statement names was looked up (OBJECT_ID),
//   since a compile defers a statement whose table is missing;
// - the schema's own statements that change something are never sent: the schema section
//   lists those the next cycle would run;
// - nothing is written to the program folder: no settings, no log, no scripts, no machine
//   key (a protected password whose key file is missing is reported, not opened).

#include "db/database.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <vector>

namespace zldr {

struct CheckRow {
    enum class Verdict { Ok, Warning, Pending, NotTried, Failed };
    QString section;
    QString item;
    Verdict verdict = Verdict::Ok;
    QString detail;
    QStringList more;  // lines under the row (the steps a schema group would run)
};

struct CheckReport {
    QString title;               // what was checked
    bool connected = false;
    QString connectFailure;      // why not, when not
    std::vector<CheckRow> rows;  // in the order checked
    qint64 elapsedMs = 0;
};

struct CheckLimits {
    std::chrono::milliseconds budget{50000};  // what is not done by then fails as not tried
    int statementTimeout = 10;                // seconds
    int loginTimeout = 10;                    // seconds
};

// The check against one database.
CheckReport CheckDatabase(const db::ConnectionInfo& info, const CheckLimits& limits = {});

// The table, then the one-line summary.
QString RenderCheckReport(const CheckReport& report);
// 0 when no row failed (warnings, pending schema work and rows left out by design pass),
// 1 when a row failed (what the time budget did not reach fails too), 2 when the database
// could not be reached.
int CheckExitStatus(const CheckReport& report);

// --check-database: the database the settings name. Prints the table on standard output;
// returns the exit status (2 also when the settings are refused).
int RunCheckDatabase();

// The check's own statements, for the statement catalogue.
db::StatementList CheckDatabaseStatements();

}  // namespace zldr
