#include "schema/db_executor.h"

#include "schema/cycle_lock.h"

namespace zldr::schema {

namespace {

// Names reach the catalog texts only after this check, so they need no quoting.
QString plainName(const QString& name) {
    // Letters of any alphabet, digits and "_" pass: "SETTING_20240101_000000" is accepted, while
    // "a]b" or "dbo.DEV" throws. An empty name gets through this loop, hence the separate check
    // after it.
    for (const QChar c : name)
        if (!(c.isLetterOrNumber() || c == u'_')) throw db::DbError(QStringLiteral("Недопустимое имя таблицы: ") + name);
    if (name.isEmpty()) throw db::DbError(QStringLiteral("Пустое имя таблицы"));
    return name;
}

const db::Sql kPing{QStringLiteral("select 1"), QStringLiteral("select 1")};
const db::Sql kTableExists{
    QStringLiteral("select count(*) from INFORMATION_SCHEMA.TABLES where TABLE_SCHEMA = 'dbo' "
    "and TABLE_TYPE = 'BASE TABLE' and TABLE_NAME = ?"),
    QStringLiteral("select count(*) from sqlite_master where type = 'table' and lower(name) = lower(?)")};
const db::Sql kColumnExists{
    QStringLiteral("select count(*) from INFORMATION_SCHEMA.COLUMNS where TABLE_SCHEMA = 'dbo' "
    "and TABLE_NAME = ? and COLUMN_NAME = ?"),
    QStringLiteral("select count(*) from pragma_table_info(?) where lower(name) = lower(?)")};
// Templates: %1 (and %2) are table names checked by plainName.
const db::Sql kRowCount{QStringLiteral("select count(*) from [dbo].[%1]"),
                        QStringLiteral("select count(*) from \"%1\"")};
const db::Sql kCopyTable{QStringLiteral("SELECT * INTO [dbo].[%1] FROM [dbo].[%2];"),
                         QStringLiteral("CREATE TABLE \"%1\" AS SELECT * FROM \"%2\"")};

// An empty b means a template with one placeholder. The two-argument arg() fills both places in
// one pass, so text put in for %1 is never searched for %2.
db::Sql filled(const db::Sql& t, const QString& a, const QString& b = {}) {
    db::Sql s = t;
    s.mssql = b.isEmpty() ? s.mssql.arg(a) : s.mssql.arg(a, b);
    if (s.sqlite) s.sqlite = b.isEmpty() ? s.sqlite->arg(a) : s.sqlite->arg(a, b);
    return s;
}

}  // namespace

db::StatementList DbStatementExecutor::Statements() {
    const QString f = QStringLiteral("schema");
    db::StatementList all{
        {f, QStringLiteral("ping"), kPing},
        {f, QStringLiteral("table exists"), kTableExists},
        {f, QStringLiteral("column exists"), kColumnExists},
        {f, QStringLiteral("row count"), filled(kRowCount, QStringLiteral("SETTING"))},
        {f, QStringLiteral("copy table"), filled(kCopyTable, QStringLiteral("SETTING_20240101_000000"), QStringLiteral("SETTING"))}};
    for (db::CatalogueEntry& e : CycleLockStatements()) all.push_back(std::move(e));
    return all;
}

DbStatementExecutor::DbStatementExecutor(db::ConnectionInfo info, db::ConnectionOptions options)
    : connection_(std::move(info), options) {}

void DbStatementExecutor::startCycle() {
    StatementExecutor::startCycle();
    loginFailure_.reset();
    // The session kept from the last cycle answers for the database only while it can
    // still be trusted (its file still in place, able to write).
    connection_.dropIfStale();
}

void DbStatementExecutor::open() {
    throwIfStopped();
    try {
        connection_.open();
    } catch (const db::DbError& e) {
        loginFailure_ = e;
        throw;
    }
    markAnswered();
}

void DbStatementExecutor::close() { connection_.close(); }

// Runs fn on an open connection. A connection that is not open is opened on demand; once
// a login has failed in this cycle, every later statement of the cycle fails the same way
// at once instead of trying again. After a stop request nothing more is sent; a statement
// already running ends within the connection's statement time-out.
template <typename Fn>
auto DbStatementExecutor::guarded(Fn&& fn) {
    throwIfStopped();
    if (!connection_.isOpen()) {
        if (loginFailure_) throw *loginFailure_;
        open();
    }
    if constexpr (std::is_void_v<decltype(fn())>) {
        fn();
        markAnswered();
    } else {
        auto result = fn();
        markAnswered();
        return result;
    }
}

void DbStatementExecutor::execute(const QString& sql) {
    guarded([&] {
        db::Statement s(connection_);
        s.setText(sql);
        s.execute();
    });
}

void DbStatementExecutor::probe(const QString& sql) {
    guarded([&] {
        db::Statement s(connection_);
        s.setText(sql);
        s.open();
        s.close();
    });
}

LookupRows DbStatementExecutor::lookup(const QString& sql) {
    return guarded([&] {
        db::Statement s(connection_);
        s.setText(sql);
        s.open();
        LookupRows rows;
        rows.columns = s.columnNames();
        // An open statement already stands on its first row, so the end is tested before reading
        // and next() comes last. An empty result still returns its column names.
        for (; !s.atEnd(); s.next()) {
            std::vector<QVariant> row;
            row.reserve(static_cast<std::size_t>(s.fieldCount()));
            for (int i = 0; i < s.fieldCount(); ++i) row.push_back(s.field(i).toVariant());
            rows.rows.push_back(std::move(row));
        }
        s.close();
        return rows;
    });
}

void DbStatementExecutor::begin() {
    guarded([&] { connection_.begin(); });
}

void DbStatementExecutor::commit() {
    guarded([&] { connection_.commit(); });
}

void DbStatementExecutor::rollback() {
    // Returning early keeps a rollback with nothing to undo from opening a connection or raising a
    // remembered login failure.
    if (!connection_.inTransaction()) return;
    guarded([&] { connection_.rollback(); });
}

// Binds the parameters in list order, so they must follow the order of the "?" marks, and reads
// the first field of the first row. No row counts as 0.
qint64 DbStatementExecutor::count(const db::Sql& sql, const QStringList& params) {
    return guarded([&] {
        db::Statement s(connection_);
        s.setText(sql);
        for (const QString& p : params) s.addText(p);
        s.open();
        const qint64 n = s.atEnd() ? 0 : s.field(0).asInt();
        s.close();
        return n;
    });
}

bool DbStatementExecutor::tableExists(const QString& table) { return count(kTableExists, {table}) > 0; }

bool DbStatementExecutor::columnExists(const QString& table, const QString& column) {
    return count(kColumnExists, {table, column}) > 0;
}

qint64 DbStatementExecutor::rowCount(const QString& table) { return count(filled(kRowCount, plainName(table)), {}); }

void DbStatementExecutor::copyTable(const QString& from, const QString& to) {
    // Both names are checked before any text is built, so a bad name throws without touching the
    // database.
    const db::Sql s = filled(kCopyTable, plainName(to), plainName(from));
    execute(*s.textFor(engine()));
}

void DbStatementExecutor::ping() {
    guarded([&] {
        db::Statement s(connection_);
        s.setText(kPing);
        s.open();
        s.close();
    });
}

}  // namespace zldr::schema
