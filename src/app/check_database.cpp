/*
 * Checks a configured database over a read-only connection and reports, row by row, whether the
 * server can work with it. RunCheckDatabase turns the settings into connection data, Check gathers
 * the rows, and RenderCheckReport and CheckExitStatus turn them into text and a status. Check
 * connects, takes the dialect from the product that answers, then goes through server, rights,
 * schema and statements. That order matters: the plans made for the schema decide how failed
 * schema queries are read later. A failing item becomes a row and the check goes on, while a lost
 * connection ends it.
 */
#include "app/check_database.h"

#include "app/check_database_sql.h"
#include "app/server_core.h"
#include "app/status_page.h"
#include "db/named_params.h"
#include "db/sqlite_functions.h"
#include "handlers/install.h"
#include "host/connection_params.h"
#include "host/paths.h"
#include "host/protect.h"
#include "host/settings.h"
#include "protocol/warehouse_mode.h"
#include "schema/dry_run.h"
#include "schema/read_only_sql.h"
#include "schema/schedule.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace zldr {

namespace {

using Clock = std::chrono::steady_clock;
using Verdict = CheckRow::Verdict;

// These names are the headings of the printed report, and rows are grouped by comparing them.
const QString kServer = QStringLiteral("Server");
const QString kRights = QStringLiteral("Rights");
const QString kSchema = QStringLiteral("Schema: the next cycle");
const QString kStatements = QStringLiteral("Statements");

// ---- the check's own statements

// A statement of the check waits this long for a lock (the schema worker of a running
// server may hold one) before it reports the wait as its failure.
const db::Sql kLockTimeout = db::Sql{QStringLiteral("SET LOCK_TIMEOUT 5000;")};
// SERVERPROPERTY and its relatives return sql_variant; the casts give each column a fixed type to
// read.
const db::Sql kServerFacts = db::Sql{QStringLiteral(
    "SELECT CAST(SERVERPROPERTY('ProductVersion') AS nvarchar(128)) AS PRODUCT_VERSION, "
    "CAST(SERVERPROPERTY('ProductLevel') AS nvarchar(128)) AS PRODUCT_LEVEL, "
    "CAST(SERVERPROPERTY('Edition') AS nvarchar(128)) AS EDITION, "
    "CAST(SERVERPROPERTY('Collation') AS nvarchar(128)) AS SERVER_COLLATION, "
    "DB_NAME() AS DATABASE_NAME, "
    "CAST(DATABASEPROPERTYEX(DB_NAME(), 'Collation') AS nvarchar(128)) AS DATABASE_COLLATION, "
    "CAST(COLLATIONPROPERTY(CAST(DATABASEPROPERTYEX(DB_NAME(), 'Collation') AS nvarchar(128)), 'CodePage') AS int) "
    "AS DATABASE_CODE_PAGE, "
    "SUSER_SNAME() AS LOGIN_NAME, USER_NAME() AS DATABASE_USER;")};
// Columns that are not text have no collation and drop out here, so numbers and dates need no
// handling later.
const db::Sql kColumnCollations = db::Sql{QStringLiteral(
    "SELECT c.TABLE_NAME, c.COLUMN_NAME, c.DATA_TYPE, c.COLLATION_NAME, "
    "CAST(COLLATIONPROPERTY(c.COLLATION_NAME, 'CodePage') AS int) AS CODE_PAGE "
    "FROM INFORMATION_SCHEMA.COLUMNS AS c "
    "WHERE c.TABLE_SCHEMA = N'dbo' AND c.COLLATION_NAME IS NOT NULL "
    "AND c.TABLE_NAME IN (N'DOC_HEADER', N'DOC_LINE', N'GOODS', N'BARCODES', N'PERSONAL');")};
// HAS_PERMS_BY_NAME gives effective rights, including those that come through roles. Membership of
// db_owner is asked for only to mention it in the report.
const db::Sql kSchemaRights = db::Sql{QStringLiteral(
    "SELECT HAS_PERMS_BY_NAME(DB_NAME(), N'DATABASE', N'CREATE TABLE') AS CREATE_TABLE, "
    "HAS_PERMS_BY_NAME(N'dbo', N'SCHEMA', N'ALTER') AS ALTER_SCHEMA, "
    "HAS_PERMS_BY_NAME(N'dbo', N'SCHEMA', N'REFERENCES') AS REFERENCES_SCHEMA, "
    "HAS_PERMS_BY_NAME(DB_NAME(), N'DATABASE', N'VIEW DEFINITION') AS VIEW_DEFINITION, "
    "IS_ROLEMEMBER(N'db_owner') AS DB_OWNER;")};
// The types are tables (U), views (V), scalar functions (FN) and table-valued functions (IF, TF).
// The catalog column has a fixed width of two, so RTRIM turns 'U ' into 'U'. QUOTENAME keeps names
// with blanks or brackets valid inside the permission call.
const db::Sql kObjectRights = db::Sql{QStringLiteral(
    "SELECT o.name AS OBJECT_NAME, RTRIM(o.type) AS OBJECT_TYPE, "
    "HAS_PERMS_BY_NAME(N'dbo.' + QUOTENAME(o.name), N'OBJECT', N'SELECT') AS CAN_SELECT, "
    "HAS_PERMS_BY_NAME(N'dbo.' + QUOTENAME(o.name), N'OBJECT', N'INSERT') AS CAN_INSERT, "
    "HAS_PERMS_BY_NAME(N'dbo.' + QUOTENAME(o.name), N'OBJECT', N'UPDATE') AS CAN_UPDATE, "
    "HAS_PERMS_BY_NAME(N'dbo.' + QUOTENAME(o.name), N'OBJECT', N'DELETE') AS CAN_DELETE, "
    "HAS_PERMS_BY_NAME(N'dbo.' + QUOTENAME(o.name), N'OBJECT', N'EXECUTE') AS CAN_EXECUTE, "
    "HAS_PERMS_BY_NAME(N'dbo.' + QUOTENAME(o.name), N'OBJECT', N'ALTER') AS CAN_ALTER "
    "FROM sys.objects AS o "
    "WHERE o.schema_id = SCHEMA_ID(N'dbo') AND o.type IN ('U', 'V', 'FN', 'IF', 'TF');")};
// OBJECT_ID does not defer: a table that is missing is found missing here even where the
// compile of a statement that names it is deferred until it runs.
const db::Sql kObjectExists = db::Sql{QStringLiteral("SELECT CASE WHEN OBJECT_ID(?) IS NULL THEN 0 ELSE 1 END AS PRESENT;")};
// The procedure works out the result columns of a query without running it. The first parameter is
// the query text, the second the declarations of its parameters.
const db::Sql kDescribe = db::Sql{QStringLiteral("EXEC sp_describe_first_result_set @tsql = ?, @params = ?;")};
// NOEXEC belongs to the session and outlasts the batch that set it, so it has to be switched off
// explicitly. SQL Server still obeys this statement while the switch is on.
const db::Sql kNoExecOff = db::Sql{QStringLiteral("SET NOEXEC OFF;")};
// Sent only from sqliteServer, after the dialect is known to be SQLite.
const db::Sql kJournalMode = db::Sql{QString(), QStringLiteral("PRAGMA journal_mode")};
const db::Sql kEncoding = db::Sql{QString(), QStringLiteral("PRAGMA encoding")};

// The oldest SQL Server the schema's statements run on (CREATE OR ALTER): 2016 SP1.
constexpr int kOldestVersion[] = {13, 0, 4001};

// The accounting side's text columns the commands filter on, and whether they hold the
// server's Russian words.
struct FilterColumn {
    const char* table;
    const char* column;
    // True makes an unsuitable code page of a varchar column a failure. False leaves the column
    // with the case and index warnings.
    bool russian;
};
constexpr FilterColumn kFilterColumns[] = {
    {"DOC_HEADER", "TYPE", true}, {"DOC_HEADER", "STATUS", true}, {"DOC_HEADER", "NUMBER", false},
    {"DOC_LINE", "TYPE", true},   {"DOC_LINE", "NUMBER", false},  {"GOODS", "IDN", false},
    {"GOODS", "ARTICUL", false},  {"GOODS", "NAME", true},        {"BARCODES", "BARCODE", false},
    {"BARCODES", "IDN", false},   {"PERSONAL", "IDN", false},
};
// The accounting tables the schema worker adds columns, keys and indexes to.
constexpr const char* kExtendedTables[] = {"GOODS", "BARCODES", "DOC_HEADER", "DOC_LINE", "PERSONAL"};

// 1251 is Windows Cyrillic and 65001 is UTF-8. A Western code page such as 1252 gives false, and
// so does the 0 that stands for a value that could not be read.
bool codePageHoldsRussian(int codePage) { return codePage == 1251 || codePage == 65001; }

// The statements the commands send (the schema's are apart).
db::StatementList commandStatements() {
    // Three lists are joined in this order, which is also the order in which their rows appear in
    // the report.
    db::StatementList all;
    for (const db::StatementList& family : {WarehouseModeStatements(), HandlerStatements(), StatusPageStatements()})
        all.insert(all.end(), family.begin(), family.end());
    return all;
}

// Keeps a database message of several lines on its own report row: a line break followed by blanks
// becomes one space.
QString oneLine(const QString& text) { return QString(text).replace(u'\r', u' ').simplified(); }

QString label(const db::CatalogueEntry& e) { return e.family + QStringLiteral(" / ") + e.name; }

// An exception of any other type counts as a failure of the item alone, so the check goes on after
// it.
bool connectionLost(const std::exception& e) {
    const auto* d = dynamic_cast<const db::DbError*>(&e);
    return d && d->connectionFailure();
}

// Whether this process may write path (its effective user and groups).
bool writable(const QString& path) {
    // Asks the system without opening the file, so nothing on disk changes. A path that does not
    // exist also gives false.
    return ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), W_OK, AT_EACCESS) == 0;
}

// Missing parts and parts that are not numbers count as 0, so "13.0" compares as 13.0.0.
int versionPart(const QStringList& parts, int i) { return i < parts.size() ? parts[i].toInt() : 0; }

// Serves a single run: the deadline starts at construction and run moves the report out at its
// end.
class Check {
public:
    // The budget starts here, before the connection is opened, so a slow login leaves less time
    // for the rows.
    Check(const db::ConnectionInfo& info, const CheckLimits& limits)
        : info_(info), connection_(info, options(limits)), deadline_(Clock::now() + limits.budget) {}

    CheckReport run() {
        QElapsedTimer clock;
        clock.start();
        report_.title = info_.engine == db::Engine::Sqlite
                            ? QStringLiteral("SQLite database file %1, opened read-only").arg(info_.sqliteFile)
                            : info_.databaseName.trimmed().isEmpty()
                                  ? QStringLiteral("the database of the ODBC connection")
                                  : QStringLiteral("database %1 through ODBC").arg(info_.databaseName.trimmed());
        // A failed connection leaves the report without rows; connectFailure then carries the
        // reason.
        if (connect()) {
            try {
                server();
                // Without a known dialect the remaining steps have no text to send, and server has
                // already added the failed row that says so.
                if (dialect_) {
                    rights();
                    // Has to come before statements, which reads the plans stored here.
                    schema();
                    statements();
                }
            } catch (const std::exception& e) {
                // Only a lost connection gets this far: every row catches its own failure.
                add(section_, QStringLiteral("connection"), Verdict::Failed, QStringLiteral("lost: ") + db::ErrorMessage(e));
            }
            // After a full run statements has already rolled back. When the connection is lost
            // halfway, its transaction may still be open here, and a further failure must not hide
            // the report gathered so far.
            try {
                connection_.rollback();
                connection_.close();
            } catch (const std::exception&) {
                // closing is all that is left; the server rolls back what a lost session had open
            }
        }
        // Taken after the close, so the time shown includes the rollback and the disconnect.
        report_.elapsedMs = clock.elapsed();
        return std::move(report_);
    }

private:
    static db::ConnectionOptions options(const CheckLimits& limits) {
        db::ConnectionOptions o;
        o.commandTimeout = limits.statementTimeout;
        o.loginTimeout = limits.loginTimeout;
        o.readOnly = true;
        return o;
    }

    // Goes by the settings, while mssql goes by the product that answered. SQLite reached through
    // an ODBC driver is therefore neither of the two, and several steps treat it as a third case.
    bool embedded() const { return info_.engine == db::Engine::Sqlite; }
    // An empty dialect compares unequal, so this is false before connect has recognised the
    // product.
    bool mssql() const { return dialect_ == db::Engine::Mssql; }
    // Asked before an item starts; a statement already running is held back by its own timeout and
    // may end after the deadline.
    bool timeUp() const { return Clock::now() > deadline_; }

    // Also remembers the section, so that run can file a lost connection under the section of the
    // last row added. The detail is flattened to one line, while the extra lines are taken as they
    // are.
    void add(const QString& section, const QString& item, Verdict v, const QString& detail = {}, QStringList more = {}) {
        section_ = section;
        report_.rows.push_back({section, item, v, oneLine(detail), std::move(more)});
    }
    // What the minute did not reach has not passed.
    void outOfTime(const QString& section, const QString& item) {
        // Recorded as failed rather than not tried, so a check cut short does not exit with 0.
        add(section, item, Verdict::Failed, QStringLiteral("not tried: the check's time was spent"));
    }

    bool connect() {
        // Tested before opening, since a read-only connection is not meant to make the file and
        // the message can say when it appears.
        if (embedded() && !QFileInfo::exists(info_.sqliteFile)) {
            report_.connectFailure = QStringLiteral("there is no database file %1 (the server makes it at its first start)")
                                         .arg(info_.sqliteFile);
            return false;
        }
        try {
            connection_.open();
            product_ = connection_.product();
        } catch (const std::exception& e) {
            report_.connectFailure = db::ErrorMessage(e);
            return false;
        }
        report_.connected = true;
        // Taken from the product name and not from the settings, because an ODBC connection may
        // lead to either engine. "Microsoft SQL Server" matches by its last two words. Any other
        // product leaves the dialect empty but still counts as connected, and server reports it.
        if (product_.name.contains(QLatin1String("SQL Server"), Qt::CaseInsensitive)) dialect_ = db::Engine::Mssql;
        else if (product_.name.contains(QLatin1String("SQLite"), Qt::CaseInsensitive)) dialect_ = db::Engine::Sqlite;
        return true;
    }

    // ---- talking to the database in its dialect

    schema::LookupRows query(const QString& text, const QStringList& params = {}) {
        // Parameters are bound as text in the order of the '?' marks. All rows are copied into
        // memory and the statement is closed before returning, so callers can send the next one
        // while they still read these.
        db::Statement s(connection_);
        s.setText(text);
        for (const QString& p : params) s.addText(p);
        s.open();
        schema::LookupRows rows;
        // Read before the rows, so the names are there even when the result is empty.
        rows.columns = s.columnNames();
        for (; !s.atEnd(); s.next()) {
            std::vector<QVariant> row;
            for (int i = 0; i < s.fieldCount(); ++i) row.push_back(s.field(i).toVariant());
            rows.rows.push_back(std::move(row));
        }
        s.close();
        return rows;
    }
    // Needs a known dialect and a statement that has a text for it, as both are dereferenced
    // without a test.
    schema::LookupRows query(const db::Sql& sql) { return query(*sql.textFor(*dialect_)); }

    // For texts whose result is of no interest: the session switches and the NOEXEC batches.
    void execute(const QString& text) {
        db::Statement s(connection_);
        s.setText(text);
        s.execute();
    }

    static QString field(const schema::LookupRows& rows, const char* column, std::size_t row = 0) {
        const auto v = rows.value(row, QLatin1String(column));
        // A value that is not found becomes an empty string, which flag reads as no and toInt as
        // 0.
        return v ? v->toString() : QString();
    }
    // 1 (or a true bit); NULL, which HAS_PERMS_BY_NAME gives for a right that does not
    // apply, is no.
    static bool flag(const schema::LookupRows& rows, const char* column, std::size_t row = 0) {
        const QString v = field(rows, column, row).trimmed();
        return v == QLatin1String("1") || v.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    }

    // Runs fn; its failure becomes a failed row (a lost connection ends the check).
    template <typename Fn>
    void guarded(const QString& section, const QString& item, Fn&& fn) {
        // Time is tested per item, so once it is spent each remaining item gets its own failed row
        // instead of silently dropping out.
        if (timeUp()) return outOfTime(section, item);
        try {
            fn();
        } catch (const std::exception& e) {
            // Passed on to run, since the items after it would fail for the same reason. Rows that
            // fn added before the failure stay in the report.
            if (connectionLost(e)) throw;
            add(section, item, Verdict::Failed, db::ErrorMessage(e));
        }
    }

    // ---- server, database, collations

    void server() {
        // The connection works but the product is unknown. This one row is the whole report, as
        // run goes no further without a dialect.
        if (!dialect_) {
            add(kServer, QStringLiteral("engine"), Verdict::Failed,
                QStringLiteral("%1 %2 answers: neither SQL Server nor SQLite").arg(product_.name, product_.version));
            return;
        }
        if (!mssql()) return sqliteServer();
        // Comes first so that the queries after it already wait at most 5 seconds for a lock. It
        // adds no row when it succeeds.
        guarded(kServer, QStringLiteral("session"), [&] { execute(kLockTimeout.mssql); });
        guarded(kServer, QStringLiteral("engine"), [&] { mssqlServer(); });
        guarded(kServer, QStringLiteral("collations"), [&] { mssqlCollations(); });
    }

    void sqliteServer() {
        add(kServer, QStringLiteral("engine"), Verdict::Ok,
            QStringLiteral("SQLite %1").arg(product_.version) +
                (embedded() ? QStringLiteral(", embedded")
                            : QStringLiteral(" through ODBC: the SQL Server checks (collations, rights, describe) are not tried")));
        guarded(kServer, QStringLiteral("database"), [&] {
            QStringList facts;
            // Behind an ODBC driver the path of the file is not known here, so its size is left
            // out.
            if (embedded()) facts << QStringLiteral("%1 bytes").arg(QFileInfo(info_.sqliteFile).size());
            facts << QStringLiteral("journal mode ") + field(query(kJournalMode), "journal_mode");
            facts << QStringLiteral("encoding ") + field(query(kEncoding), "encoding");
            add(kServer, QStringLiteral("database"), Verdict::Ok, facts.join(QStringLiteral(", ")));
        });
        add(kServer, QStringLiteral("collations"), Verdict::Ok,
            QStringLiteral("text compares byte by byte (BINARY); the statements upper-case both sides where case must not matter"));
    }

    // Adds three rows from one query: engine, database and login. If the query fails, guarded puts
    // a single failed engine row in their place.
    void mssqlServer() {
        const schema::LookupRows f = query(kServerFacts);
        const QString version = field(f, "PRODUCT_VERSION");
        const QStringList parts = version.split(u'.');
        // Stays true when the three parts are equal, so 13.0.4001 itself is accepted.
        bool recent = true;
        for (int i = 0; i < 3; ++i) {
            if (versionPart(parts, i) == kOldestVersion[i]) continue;
            // The first part that differs decides, and the loop must stop there. 14.0.1000 passes
            // because 14 is above 13, though 1000 is below 4001; 13.0.1601 gets to the third part
            // and fails.
            recent = versionPart(parts, i) > kOldestVersion[i];
            break;
        }
        const QString engine = QStringLiteral("%1 %2 %3, %4; server collation %5")
                                   .arg(product_.name, version, field(f, "PRODUCT_LEVEL"), field(f, "EDITION"),
                                        field(f, "SERVER_COLLATION"));
        add(kServer, QStringLiteral("engine"), recent ? Verdict::Ok : Verdict::Failed,
            recent ? engine : engine + QStringLiteral(": the schema needs SQL Server 2016 SP1 (13.0.4001) or later"));

        const QString database = field(f, "DATABASE_NAME");
        // The name may be missing from the settings; the login's default database is then accepted
        // whatever it is called.
        const QString wanted = info_.databaseName.trimmed();
        const QString collation = field(f, "DATABASE_COLLATION");
        const int codePage = field(f, "DATABASE_CODE_PAGE").toInt();
        QString detail = QStringLiteral("%1, collation %2 (code page %3)").arg(database, collation, QString::number(codePage));
        Verdict v = Verdict::Ok;
        // A wrong database is reported ahead of its collation, since the collation of a database
        // that was not meant tells nothing useful.
        if (!wanted.isEmpty() && database.compare(wanted, Qt::CaseInsensitive) != 0) {
            v = Verdict::Failed;
            detail += QStringLiteral(": the settings name %1").arg(wanted);
        } else if (!codePageHoldsRussian(codePage)) {
            v = Verdict::Failed;
            detail += QStringLiteral(": the server's own varchar columns take this collation, and Russian texts "
                                     "(document states, messages) turn into '?' there; use a Cyrillic collation "
                                     "such as Cyrillic_General_CI_AS");
        }
        add(kServer, QStringLiteral("database"), v, detail);
        add(kServer, QStringLiteral("login"), Verdict::Ok,
            QStringLiteral("%1, database user %2").arg(field(f, "LOGIN_NAME"), field(f, "DATABASE_USER")));
    }

    // Reads the collations once and matches them against kFilterColumns. Columns get separate rows
    // because a column may have a collation other than that of its database.
    void mssqlCollations() {
        const schema::LookupRows rows = query(kColumnCollations);
        for (const FilterColumn& c : kFilterColumns) {
            const QString item = QStringLiteral("collation of %1.%2").arg(QLatin1String(c.table), QLatin1String(c.column));
            // Names are compared without case, as the accounting database may spell them
            // differently. The search ends at the first match.
            std::optional<std::size_t> at;
            for (std::size_t r = 0; r < rows.rows.size() && !at; ++r)
                if (field(rows, "TABLE_NAME", r).compare(QLatin1String(c.table), Qt::CaseInsensitive) == 0 &&
                    field(rows, "COLUMN_NAME", r).compare(QLatin1String(c.column), Qt::CaseInsensitive) == 0)
                    at = r;
            if (!at) continue;  // missing columns show among the statements
            const QString type = field(rows, "DATA_TYPE", *at).toLower();
            const QString collation = field(rows, "COLLATION_NAME", *at);
            const int codePage = field(rows, "CODE_PAGE", *at).toInt();
            // The Unicode types nchar, nvarchar and ntext begin with n and do not store text in a
            // code page. Numeric begins with n too, but has no collation and so is not among the
            // rows.
            const bool wide = type.startsWith(u'n');
            QString detail = QStringLiteral("%1 %2").arg(type, collation);
            // Each column gets one verdict, the gravest first: lost Russian letters, then case
            // sensitivity, then an SQL collation. With varchar in Latin1_General_CI_AS (code page
            // 1252), DOC_HEADER.TYPE fails because it holds Russian words, while DOC_HEADER.NUMBER
            // stays ok.
            Verdict v = Verdict::Ok;
            if (!wide && c.russian && !codePageHoldsRussian(codePage)) {
                v = Verdict::Failed;
                detail += QStringLiteral(": code page %1 holds no Russian letters, so the server's Russian texts never "
                                         "match here").arg(codePage);
            } else if (collation.contains(QLatin1String("_CS")) || collation.contains(QLatin1String("_BIN"))) {
                v = Verdict::Warning;
                detail += QStringLiteral(": case-sensitive, so the server compares UPPER(%1), which no index on the "
                                         "column serves (see the SQL Server guide, Indexes)").arg(QLatin1String(c.column));
            } else if (!wide && collation.startsWith(QLatin1String("SQL_"))) {
                v = Verdict::Warning;
                detail += QStringLiteral(": an SQL collation, so comparing it with the server's nvarchar texts reads "
                                         "the whole index instead of seeking");
            }
            add(kServer, item, v, detail);
        }
    }

    // ---- rights

    void rights() {
        // Three cases: SQL Server is asked for the login's rights, an embedded SQLite file is
        // judged by file permissions, and SQLite behind a driver can be judged by neither.
        if (!mssql()) {
            if (!embedded()) {
                add(kRights, QStringLiteral("rights"), Verdict::NotTried,
                    QStringLiteral("the file behind the ODBC driver is the driver's; only SQL Server reports a login's rights"));
                return;
            }
            return sqliteRights();
        }
        // One guard covers the whole section. A failure of either query leaves a single failed
        // row, named after the worker.
        guarded(kRights, QStringLiteral("schema worker"), [&] { mssqlRights(); });
    }

    // The check's own connection is read-only and would not notice a missing write right, so the
    // file system is asked instead. The answer holds for the account running the check, which need
    // not be the one the server runs under.
    void sqliteRights() {
        const QFileInfo file(info_.sqliteFile);
        const auto check = [&](const QString& item, const QString& path, const QString& why) {
            const bool ok = writable(path);
            add(kRights, item, ok ? Verdict::Ok : Verdict::Failed,
                ok ? path : path + QStringLiteral(": this account cannot write it; ") + why);
        };
        check(QStringLiteral("database file writable"), file.absoluteFilePath(),
              QStringLiteral("the server would answer every command as if the database were unavailable"));
        check(QStringLiteral("DB folder writable"), file.absolutePath(),
              QStringLiteral("SQLite keeps its write-ahead log beside the file"));
        // These companions of the write-ahead log need not exist. When they are absent there is
        // nothing to test, and the folder row covers making them.
        for (const char* suffix : {"-wal", "-shm"}) {
            const QString path = file.absoluteFilePath() + QLatin1String(suffix);
            if (QFileInfo::exists(path))
                check(QStringLiteral("%1 file writable").arg(QLatin1String(suffix)), path,
                      QStringLiteral("left by another account: the server cannot share the database with it"));
        }
    }

    // Starts with the rights the schema worker needs, then compares each object the commands use
    // with what the login may do on it. Both results are read in full first, so the rows below are
    // computed without further queries.
    void mssqlRights() {
        const schema::LookupRows s = query(kSchemaRights);
        const schema::LookupRows objects = query(kObjectRights);
        const bool owner = flag(s, "DB_OWNER");
        const bool alterSchema = flag(s, "ALTER_SCHEMA");
        const QString ownerNote = owner ? QStringLiteral(" (member of db_owner)") : QString();
        // SQL Server asks for both: the right to create tables in the database and ALTER on the
        // schema that receives them.
        add(kRights, QStringLiteral("create tables in dbo"), flag(s, "CREATE_TABLE") && alterSchema ? Verdict::Ok : Verdict::Failed,
            flag(s, "CREATE_TABLE") && alterSchema
                ? QStringLiteral("CREATE TABLE and ALTER on schema dbo") + ownerNote
                : QStringLiteral("the schema worker needs CREATE TABLE in the database and ALTER on schema dbo "
                                 "(db_ddladmin, or db_owner)"));

        // Gives the row of an object by name, without regard to case, or nothing. The catalog
        // shows a login only objects it has some right on, so nothing may mean either missing or
        // hidden.
        auto objectRow = [&](const QString& name) -> std::optional<std::size_t> {
            for (std::size_t r = 0; r < objects.rows.size(); ++r)
                if (field(objects, "OBJECT_NAME", r).compare(name, Qt::CaseInsensitive) == 0) return r;
            return std::nullopt;
        };
        // ALTER on the schema covers its tables, so they are looked at one by one only without it.
        // A table that is not found is listed as well, since no right on it can be shown.
        QStringList unalterable;
        if (!alterSchema)
            for (const char* table : kExtendedTables)
                if (const auto r = objectRow(QLatin1String(table)); !r || !flag(objects, "CAN_ALTER", *r))
                    unalterable << QLatin1String(table);
        add(kRights, QStringLiteral("alter tables, indexes, triggers"), unalterable.isEmpty() ? Verdict::Ok : Verdict::Failed,
            alterSchema ? QStringLiteral("ALTER on schema dbo")
            : unalterable.isEmpty()
                ? QStringLiteral("ALTER on the accounting tables")
                : QStringLiteral("the schema worker adds columns, keys and indexes to them, but the login may not "
                                 "alter %1; grant ALTER on schema dbo (db_ddladmin)")
                      .arg(unalterable.join(QStringLiteral(", "))));
        add(kRights, QStringLiteral("foreign keys"), flag(s, "REFERENCES_SCHEMA") ? Verdict::Ok : Verdict::Failed,
            flag(s, "REFERENCES_SCHEMA") ? QStringLiteral("REFERENCES on schema dbo")
                                         : QStringLiteral("the schema worker's keys need REFERENCES on schema dbo"));
        // Without this right the worker still sees part of the catalog, hence a warning and not a
        // failure.
        add(kRights, QStringLiteral("catalog"), flag(s, "VIEW_DEFINITION") ? Verdict::Ok : Verdict::Warning,
            flag(s, "VIEW_DEFINITION") ? QStringLiteral("VIEW DEFINITION")
                                       : QStringLiteral("without VIEW DEFINITION the catalog shows the schema worker only "
                                                        "the objects the login has rights on"));

        // The uses are merged over the commands, so an object named by several of them has one row
        // with the rights they need together.
        for (const ObjectUse& u : uses_) {
            const QString item = QStringLiteral("dbo.") + u.name;
            const auto r = objectRow(u.name);
            if (!r) {
                add(kRights, item, Verdict::Failed, QStringLiteral("not found: missing, or the login has no right on it"));
                continue;
            }
            // Scalar functions are run with EXECUTE, while table-valued ones are read with SELECT
            // like a table; the table below relies on this difference.
            const bool scalar = field(objects, "OBJECT_TYPE", *r).trimmed().compare(QLatin1String("FN"), Qt::CaseInsensitive) == 0;
            struct Need {
                // Whether the commands use the object in a way that calls for this right.
                bool needed;
                // Column of the kObjectRights result that holds the answer.
                const char* column;
                const char* right;
            };
            // UPDATE and DELETE bring SELECT along, because their conditions read columns. An
            // object that is only updated needs SELECT and UPDATE; if the login has just SELECT,
            // the row fails and names UPDATE.
            const Need needs[] = {
                {u.read || (u.call && !scalar) || u.update || u.remove, "CAN_SELECT", "SELECT"},
                {u.insert, "CAN_INSERT", "INSERT"},
                {u.update, "CAN_UPDATE", "UPDATE"},
                {u.remove, "CAN_DELETE", "DELETE"},
                {u.call && scalar, "CAN_EXECUTE", "EXECUTE"},
            };
            QStringList have, lack;
            for (const Need& n : needs) {
                // Rights that no command needs are left out of the row, whether the login has them
                // or not.
                if (!n.needed) continue;
                (flag(objects, n.column, *r) ? have : lack) << QLatin1String(n.right);
            }
            add(kRights, item, lack.isEmpty() ? Verdict::Ok : Verdict::Failed,
                lack.isEmpty() ? have.join(QStringLiteral(", "))
                               : QStringLiteral("the commands need %1 on it").arg(lack.join(QStringLiteral(", "))));
        }
    }

    // ---- schema

    void schema() {
        if (timeUp()) return outOfTime(kSchema, QStringLiteral("schema"));
        // Stands between the planner and the connection: what is not a query is refused and kept
        // in a list, which is reported below.
        schema::QueryOnlyExecutor ex(connection_, *dialect_);
        // Takes the deadline itself because planning spans many queries. The result is kept for
        // schemaStatements.
        plans_ = schema::PlanNextCycle(ex, schema::MainSchedule(), deadline_);
        for (const schema::GroupPlan& p : plans_) {
            Verdict v = Verdict::Ok;
            // Work for the next cycle is pending and does not make the check fail. A group that
            // ran out of time counts as failed, as in outOfTime.
            switch (p.outcome) {
            case schema::GroupPlan::Outcome::Present:
            case schema::GroupPlan::Outcome::NothingToDo: v = Verdict::Ok; break;
            case schema::GroupPlan::Outcome::WouldRun:
            case schema::GroupPlan::Outcome::Waits: v = Verdict::Pending; break;
            case schema::GroupPlan::Outcome::NoRepair: v = Verdict::Warning; break;
            case schema::GroupPlan::Outcome::NotTried: v = Verdict::NotTried; break;
            case schema::GroupPlan::Outcome::OutOfTime: v = Verdict::Failed; break;
            }
            QStringList more;
            for (const schema::StepPlan& s : p.steps) {
                // The step name stands on its first line only, and the lines after it are indented
                // by the same width, at least 4. A step named "12" with two lines gives "12" and
                // two blanks, then four blanks, each followed by two more and the text.
                const qsizetype indent = std::max<qsizetype>(s.step.size(), 4);
                for (int i = 0; i < s.would.size(); ++i)
                    more << (i == 0 ? s.step.leftJustified(indent) : QString(indent, u' ')) + QStringLiteral("  ") + oneLine(s.would[i]);
            }
            QString detail = p.detail;
            // Puts the number of steps in front of the plan's own detail, which the other outcomes
            // show unchanged.
            if (p.outcome == schema::GroupPlan::Outcome::WouldRun)
                detail = QStringLiteral("would run %1 step(s): %2").arg(p.steps.size()).arg(p.detail);
            add(kSchema, p.id + u' ' + p.title, v, detail, more);
        }
        // By construction nothing else reaches the database; should the plan have asked
        // for more, it shows here.
        if (!ex.refused().isEmpty())
            add(kSchema, QStringLiteral("refused"), Verdict::Warning,
                QStringLiteral("the plan asked for %1 statement(s) that are not queries and were not sent: %2")
                    .arg(ex.refused().size())
                    .arg(schema::FirstLine(ex.refused().first())));
    }

    // ---- statements

    // The commands' statements, then the schema's queries; on SQL Server inside a
    // transaction that is rolled back.
    void statements() {
        // The transaction is a second barrier behind NOEXEC on SQL Server. SQLite texts are only
        // prepared and need none. If the connection breaks in between, run does the rollback.
        if (mssql()) connection_.begin();
        for (const db::CatalogueEntry& e : commands_) compile(e);
        schemaStatements();
        if (mssql()) connection_.rollback();
    }

    // Gives null when the statement has no text for this engine or a blank one, so callers need a
    // single test.
    const QString* textOf(const db::CatalogueEntry& e) const {
        const QString* t = e.sql.textFor(*dialect_);
        return t && !t->trimmed().isEmpty() ? t : nullptr;
    }

    // Adds exactly one row for the statement, or none when it has no text for this engine.
    // schemaStatements depends on this to find the row again.
    void compile(const db::CatalogueEntry& e) {
        const QString* named = textOf(e);
        if (!named) return;  // not sent to this engine
        // As the engines get it: named placeholders written as '?'.
        const QString text = db::ToPositional(*named).text;
        if (mssql()) compileMssql(e, text);
        else compileSqlite(e, text);
    }

    // The schema's queries are compiled like the commands'; one that fails in a group with
    // work to do reads what the next cycle makes, and is pending. Its changes are not sent:
    // against a database that has what they make they say nothing, against one that lacks
    // it they depend on the steps before them, and a DROP or ALTER must not reach a
    // production database on the strength of a session switch.
    void schemaStatements() {
        QHash<QString, schema::GroupPlan::Outcome> outcomes;
        for (const schema::GroupPlan& p : plans_) outcomes.insert(p.id, p.outcome);
        // Holds the ids of all groups, planned or not. This tells a name that belongs to a group
        // without a plan from a name that belongs to no group.
        QSet<QString> groups;
        for (const schema::Group& g : schema::AllGroups()) groups.insert(g.id);
        int changes = 0;
        for (const db::CatalogueEntry& e : schema::SchemaStatements()) {
            const QString* text = textOf(e);
            if (!text) continue;
            if (!schema::IsReadOnlyQuery(*text)) {
                // Only counted; the total goes into the closing row, so the report says how much
                // was left out.
                ++changes;
                continue;
            }
            // The first word of the entry's name is taken as the group id. When it is no known id,
            // the query is compiled and a failure remains a failure.
            const QString group = e.name.section(u' ', 0, 0);
            bool work = false;
            if (groups.contains(group)) {
                const auto o = outcomes.find(group);
                if (o == outcomes.end()) continue;  // the group does not run on this engine
                work = *o == schema::GroupPlan::Outcome::WouldRun || *o == schema::GroupPlan::Outcome::Waits ||
                       *o == schema::GroupPlan::Outcome::NoRepair;
            }
            // Index at which compile will put its row. The size is tested again afterwards, before
            // the row is read.
            const std::size_t row = report_.rows.size();
            compile(e);
            if (work && row < report_.rows.size() && report_.rows[row].verdict == Verdict::Failed) {
                // Pending keeps the exit status at 0: the tables or columns that the query lacks
                // may come with the next cycle. The database's message stays in front of the note.
                report_.rows[row].verdict = Verdict::Pending;
                report_.rows[row].detail += QStringLiteral(" (group %1 has work to do in the next cycle)").arg(group);
            }
        }
        add(kStatements, QStringLiteral("schema changes"), Verdict::NotTried,
            QStringLiteral("%1 statements that make or change tables, keys and indexes are not sent; the schema "
                           "section lists those the next cycle would run")
                .arg(changes));
    }

    // Each statement of the text as EXPLAIN, prepared only: its names are resolved and its
    // program is built, and an EXPLAIN never runs the statement it explains.
    void compileSqlite(const db::CatalogueEntry& e, const QString& text) {
        if (!embedded())
            if (const QString f = builtInFunction(text); !f.isEmpty())
                return add(kStatements, label(e), Verdict::NotTried,
                           QStringLiteral("calls %1, which the server provides on its own SQLite connections only, "
                                          "not behind an ODBC driver").arg(f));
        // The text is split because SQLite prepares one statement at a time, and a leading EXPLAIN
        // covers just the statement it precedes. The first piece that fails ends the row with its
        // message.
        guarded(kStatements, label(e), [&] {
            for (const QString& piece : schema::SplitStatements(text)) {
                db::Statement s(connection_);
                s.setText(QStringLiteral("EXPLAIN ") + piece);
                s.prepare();
            }
            add(kStatements, label(e), Verdict::Ok);
        });
    }

    // The first of the server's own SQLite functions the text calls; empty when none.
    static QString builtInFunction(const QString& text) {
        // Made on the first call and kept, as this runs for each statement when SQLite is behind
        // ODBC.
        static const QStringList names = db::sqlite::AccountingFunctionNames();
        const std::vector<schema::SqlToken> t = schema::SqlTokens(text);
        // A call is a word directly followed by an opening bracket, so a column that shares a
        // function's name is passed over. Writing i + 1 < size keeps an empty token list out of
        // the loop, where size - 1 would wrap round.
        for (std::size_t i = 0; i + 1 < t.size(); ++i)
            if (t[i].kind == schema::SqlToken::Kind::Word && t[i + 1].isSymbol('(') &&
                names.contains(t[i].text, Qt::CaseInsensitive))
                return t[i].text;
        return {};
    }

    // Each name is asked for once per run, since many statements share the same tables. A query
    // that throws leaves nothing stored, so the next statement asks again.
    bool objectExists(const QString& name) {
        auto it = exists_.find(name);
        if (it == exists_.end()) {
            const schema::LookupRows r = query(kObjectExists.mssql, {QStringLiteral("dbo.") + name});
            it = exists_.insert(name, flag(r, "PRESENT"));
        }
        return *it;
    }

    // First every dbo object the text names must exist (a compile defers a statement whose
    // table is missing, so it would not say); then a query is described by the server, and
    // anything else compiled in a batch that runs nothing but its NOEXEC switches.
    void compileMssql(const db::CatalogueEntry& e, const QString& text) {
        guarded(kStatements, label(e), [&] {
            // Collects all missing objects before giving up, so that one row names them together.
            QStringList missing;
            for (const ObjectUse& u : ObjectsUsed(text))
                if (!objectExists(u.name)) missing << QStringLiteral("dbo.") + u.name;
            if (!missing.isEmpty()) {
                add(kStatements, label(e), Verdict::Failed,
                    QStringLiteral("%1 not found: missing, or the login has no right on it").arg(missing.join(QStringLiteral(", "))));
                return;
            }
            // Queries can be described without touching the session. Other statements go through
            // the NOEXEC batch.
            if (schema::IsReadOnlyQuery(text)) {
                db::Statement s(connection_);
                s.setText(kDescribe.mssql);
                // The '?' marks become named parameters, because the procedure takes the query as
                // a string. DeclaredParameters has to declare the same number of them; a query
                // without parameters gets NULL instead.
                s.addText(db::NamePlaceholders(text));
                if (const int n = db::CountPlaceholders(text)) s.addText(DeclaredParameters(n));
                else s.addNull();
                // The described columns are read and dropped. What counts is whether the server
                // raises an error for the text.
                s.open();
                while (!s.atEnd()) s.next();
                s.close();
            } else {
                try {
                    execute(NoExecBatch(text));
                } catch (const std::exception&) {
                    // A batch that fails may leave NOEXEC on, and the queries after it would then
                    // be compiled but not run. The switch is therefore cleared before the error
                    // goes on to guarded.
                    execute(kNoExecOff.mssql);
                    throw;
                }
                // Repeated after success too, so the next statement does not depend on how the
                // batch ended.
                execute(kNoExecOff.mssql);
            }
            add(kStatements, label(e), Verdict::Ok);
        });
    }

    const db::ConnectionInfo info_;
    db::Connection connection_;
    // From a steady clock, so setting the system time during the check does not move it.
    const Clock::time_point deadline_;
    db::ServerProduct product_;
    // Empty until connect has recognised the product. query and textOf dereference it, so they may
    // run only after that.
    std::optional<db::Engine> dialect_;
    CheckReport report_;
    // Starts as the server section, for a connection lost before the first row is added.
    QString section_ = kServer;
    const db::StatementList commands_ = commandStatements();
    // Has to be declared after commands_, as members are initialised in the order of declaration.
    // It is built from the SQL Server texts, because only mssqlRights reads it.
    const std::vector<ObjectUse> uses_ = [this] {
        std::vector<ObjectUse> all;
        for (const db::CatalogueEntry& e : commands_) MergeUses(all, ObjectsUsed(e.sql.mssql));
        return all;
    }();
    // Answers of objectExists by name, without the schema prefix.
    QHash<QString, bool> exists_;
    // Filled by schema and read by schemaStatements; still empty when the time was up before
    // planning began.
    std::vector<schema::GroupPlan> plans_;
};

const char* verdictWord(Verdict v) {
    switch (v) {
    case Verdict::Ok: return "ok";
    case Verdict::Warning: return "warning";
    case Verdict::Pending: return "pending";
    case Verdict::NotTried: return "not tried";
    // In capitals so that failures stand out in a long list.
    case Verdict::Failed: return "FAILED";
    }
    return "?";
}

void printError(const QString& text) { std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData()); }

}  // namespace

CheckReport CheckDatabase(const db::ConnectionInfo& info, const CheckLimits& limits) { return Check(info, limits).run(); }

QString RenderCheckReport(const CheckReport& report) {
    QStringList out;
    out << QStringLiteral("Database check: ") + report.title;
    qsizetype width = 0;
    for (const CheckRow& r : report.rows) width = std::max(width, r.item.size());
    // Items longer than 60 characters are not cut; they push the rest of their own row to the
    // right while the other rows stay aligned.
    width = std::min<qsizetype>(width, 60);
    QString section;
    // One counter for each verdict, indexed by its numeric value. A new verdict needs a larger
    // array here as well as a word in verdictWord.
    int counts[5] = {};
    for (const CheckRow& r : report.rows) {
        // A heading is printed whenever the section changes, so rows of one section have to be
        // next to each other or the heading appears twice.
        if (r.section != section) {
            section = r.section;
            out << QString() << section;
        }
        ++counts[int(r.verdict)];
        // The verdict column is 9 wide, the length of "not tried", the longest word.
        QString line = QStringLiteral("  ") + r.item.leftJustified(width) + QStringLiteral("  ") +
                       QString::fromLatin1(verdictWord(r.verdict)).leftJustified(9);
        if (!r.detail.isEmpty()) line += QStringLiteral("  ") + r.detail;
        // Without a detail the row would end in padding. Trimming removes that together with the
        // indent, which is then put back.
        out << line.trimmed().prepend(QStringLiteral("  "));
        for (const QString& m : r.more) out << QStringLiteral("      ") + m;
    }
    if (!report.connected) out << QString() << QStringLiteral("Could not connect: ") + oneLine(report.connectFailure);
    // The summary is printed for a failed connection as well. The time has one decimal, so 12345
    // ms shows as 12.3 s.
    out << QString()
        << QStringLiteral("Summary: %1 ok, %2 failed, %3 warning(s), %4 pending, %5 not tried, in %6 s; exit status %7")
               .arg(counts[int(Verdict::Ok)])
               .arg(counts[int(Verdict::Failed)])
               .arg(counts[int(Verdict::Warning)])
               .arg(counts[int(Verdict::Pending)])
               .arg(counts[int(Verdict::NotTried)])
               .arg(double(report.elapsedMs) / 1000.0, 0, 'f', 1)
               .arg(CheckExitStatus(report));
    return out.join(u'\n') + u'\n';
}

// Gives 2 when there was no connection, whatever the rows say, 1 when at least one row failed, and
// 0 otherwise. Warnings, pending rows and rows not tried do not change it.
int CheckExitStatus(const CheckReport& report) {
    if (!report.connected) return 2;
    for (const CheckRow& r : report.rows)
        if (r.verdict == Verdict::Failed) return 1;
    return 0;
}

int RunCheckDatabase() {
    const Result<db::Engine> engine = DriverSetting();
    // Without a valid driver there is no telling what to connect to, so only the error is printed,
    // with the same status as a failed connection.
    if (!engine) {
        printError(BaseName() + QStringLiteral(": ") + engine.message());
        return 2;
    }
    ConnectionParameters p;
    p.user = ReadMainSetting(QStringLiteral("USER"), QStringLiteral("SA"));
    p.database = ReadMainSetting(QStringLiteral("DATABASE"), QStringLiteral("TSD_DEPOT"));
    p.host = ReadMainSetting(QStringLiteral("HOST"), QString::fromLatin1(kDefaultHost));
    // A password problem does not stop the check. The connection is tried without the password,
    // and the problem becomes the first row, which explains the login failure likely to follow.
    QString passwordProblem;
    // The password is read for SQL Server only.
    if (*engine == db::Engine::Mssql) {
        const QString stored = ReadMainSetting(QStringLiteral("PASSWORD"));
        // Opening a protected value makes a machine key when there is none: not here.
        if (IsProtected(stored) && !QFileInfo::exists(MachineKeyFile())) {
            passwordProblem = QStringLiteral("PASSWORD is stored protected, but there is no machine key %1 to open it "
                                             "(protected on another machine?): enter it again in the settings")
                                  .arg(MachineKeyFile());
        } else if (const Result<QString> secret = OpenStoredSecret(stored); secret) {
            p.password = *secret;
        } else {
            passwordProblem = QStringLiteral("PASSWORD cannot be opened: ") + secret.message();
        }
    }
    const db::ConnectionInfo info = BuildConnectionInfo(p);
    CheckReport report = CheckDatabase(info);
    // Replaced here because the connection data may not show host and login separately. The
    // password is kept out of the title.
    if (*engine == db::Engine::Mssql)
        report.title = QStringLiteral("SQL Server %1, database %2, login %3").arg(p.host, p.database.trimmed(), p.user);
    // Put in front under the server section, so it joins the server rows below one heading and is
    // printed even when the connection failed and left no rows.
    if (!passwordProblem.isEmpty())
        report.rows.insert(report.rows.begin(), {kServer, QStringLiteral("password"), Verdict::Failed, passwordProblem, {}});
    std::fputs(RenderCheckReport(report).toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
    return CheckExitStatus(report);
}

// Lists the statements the check itself sends. Those that wrap another statement's text are shown
// on a sample, since their text is put together at run time.
db::StatementList CheckDatabaseStatements() {
    const QString f = QStringLiteral("check database");
    // The wrappers around a statement, shown on one the commands send.
    const QString query = QStringLiteral("select IDN, NAME from dbo.GOODS where IDN = ? and ARTICUL like ?");
    // A changing statement, as NoExecBatch is used for what is not a query. Here it is only turned
    // into text and is not sent.
    const QString change = QStringLiteral("update dbo.DEV set WARDEF = ? where IDN = ?");
    db::StatementList all = {
        {f, QStringLiteral("lock timeout"), kLockTimeout},
        {f, QStringLiteral("server facts"), kServerFacts},
        {f, QStringLiteral("column collations"), kColumnCollations},
        {f, QStringLiteral("schema rights"), kSchemaRights},
        {f, QStringLiteral("object rights"), kObjectRights},
        {f, QStringLiteral("object exists"), kObjectExists},
        {f, QStringLiteral("describe"), kDescribe},
        {f, QStringLiteral("compile without running"), db::Sql{NoExecBatch(change)}},
        {f, QStringLiteral("end of no-exec"), kNoExecOff},
        {f, QStringLiteral("described text"), db::Sql{db::NamePlaceholders(query)}},
        {f, QStringLiteral("journal mode"), kJournalMode},
        {f, QStringLiteral("encoding"), kEncoding},
    };
    for (db::CatalogueEntry& e : schema::QueryOnlyExecutor::Statements()) all.push_back(std::move(e));
    return all;
}

}  // namespace zldr
