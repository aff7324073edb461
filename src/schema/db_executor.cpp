#include "schema/db_executor.h"

namespace zldr::schema {

namespace {

// Names reach the catalog texts only after this check, so they need no quoting.
QString plainName(const QString& name) {
    for (const QChar c : name)
        if (!(c.isLetterOrNumber() || c == u'_')) throw db::DbError(QStringLiteral("Недопустимое имя таблицы: ") + name);
    if (name.isEmpty()) throw db::DbError(QStringLiteral("Пустое имя таблицы"));
    return name;
}

}  // namespace

DbStatementExecutor::DbStatementExecutor(db::ConnectionInfo info) : connection_(std::move(info)) {}

void DbStatementExecutor::open() {
    connection_.open();
    markAnswered();
}

void DbStatementExecutor::close() { connection_.close(); }

// Runs fn on an open connection. After a failure, a connection that no longer answers is
// closed so that the next statement opens it again.
template <typename Fn>
auto DbStatementExecutor::guarded(Fn&& fn) {
    if (!connection_.isOpen()) connection_.open();
    try {
        if constexpr (std::is_void_v<decltype(fn())>) {
            fn();
            markAnswered();
        } else {
            auto result = fn();
            markAnswered();
            return result;
        }
    } catch (const db::DbError&) {
        checkAlive();
        throw;
    }
}

void DbStatementExecutor::checkAlive() {
    try {
        db::Statement s(connection_);
        s.setText(QStringLiteral("select 1"));
        s.open();
        s.close();
        markAnswered();
    } catch (const std::exception&) {
        try {
            connection_.close();
        } catch (const std::exception&) {
        }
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
        for (; !s.atEnd(); s.next()) {
            std::vector<QVariant> row;
            row.reserve(static_cast<std::size_t>(s.fieldCount()));
            for (int i = 0; i < s.fieldCount(); ++i) row.push_back(s.field(i).value());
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
    if (!connection_.inTransaction()) return;
    guarded([&] { connection_.rollback(); });
}

qint64 DbStatementExecutor::count(const QString& sql, const QStringList& params) {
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

bool DbStatementExecutor::tableExists(const QString& table) {
    if (engine() == db::Engine::Sqlite)
        return count(QStringLiteral("select count(*) from sqlite_master where type = 'table' and lower(name) = lower(?)"),
                     {table}) > 0;
    return count(QStringLiteral("select count(*) from INFORMATION_SCHEMA.TABLES where TABLE_SCHEMA = 'dbo' "
                                "and TABLE_TYPE = 'BASE TABLE' and TABLE_NAME = ?"),
                 {table}) > 0;
}

bool DbStatementExecutor::columnExists(const QString& table, const QString& column) {
    if (engine() == db::Engine::Sqlite)
        return count(QStringLiteral("select count(*) from pragma_table_info(?) where lower(name) = lower(?)"),
                     {table, column}) > 0;
    return count(QStringLiteral("select count(*) from INFORMATION_SCHEMA.COLUMNS where TABLE_SCHEMA = 'dbo' "
                                "and TABLE_NAME = ? and COLUMN_NAME = ?"),
                 {table, column}) > 0;
}

qint64 DbStatementExecutor::rowCount(const QString& table) {
    const QString t = plainName(table);
    if (engine() == db::Engine::Sqlite) return count(QStringLiteral("select count(*) from \"%1\"").arg(t), {});
    return count(QStringLiteral("select count(*) from [dbo].[%1]").arg(t), {});
}

void DbStatementExecutor::copyTable(const QString& from, const QString& to) {
    const QString f = plainName(from);
    const QString t = plainName(to);
    if (engine() == db::Engine::Sqlite)
        execute(QStringLiteral("CREATE TABLE \"%1\" AS SELECT * FROM \"%2\"").arg(t, f));
    else
        execute(QStringLiteral("SELECT * INTO [dbo].[%1] FROM [dbo].[%2];").arg(t, f));
}

void DbStatementExecutor::ping() {
    guarded([&] {
        db::Statement s(connection_);
        s.setText(QStringLiteral("select 1"));
        s.open();
        s.close();
    });
}

}  // namespace zldr::schema
