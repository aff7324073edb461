#pragma once
// The worker's statement executor on a real connection of its own. Keep-connection is off:
// a connection that was lost is opened again by the first statement of the next cycle, so
// the worker recovers on its own once the database is back.

#include "db/database.h"
#include "schema/executor.h"

#include <optional>

namespace zldr::schema {

class DbStatementExecutor : public StatementExecutor {
public:
    explicit DbStatementExecutor(db::ConnectionInfo info, db::ConnectionOptions options = {});

    db::Engine engine() const override { return connection_.engine(); }
    void open() override;
    void close() override;
    bool isConnected() const override { return connection_.isOpen(); }
    void startCycle() override;

    void execute(const QString& sql) override;
    void probe(const QString& sql) override;
    LookupRows lookup(const QString& sql) override;

    bool inTransaction() const override { return connection_.inTransaction(); }
    void begin() override;
    void commit() override;
    void rollback() override;

    bool tableExists(const QString& table) override;
    bool columnExists(const QString& table, const QString& column) override;
    qint64 rowCount(const QString& table) override;
    void copyTable(const QString& from, const QString& to) override;

    void ping() override;

    db::Connection& connection() { return connection_; }

    // The catalog statements of this executor, for the statement catalogue.
    static db::StatementList Statements();

private:
    template <typename Fn>
    auto guarded(Fn&& fn);
    qint64 count(const db::Sql& sql, const QStringList& params);

    db::Connection connection_;
    std::optional<db::DbError> loginFailure_;  // the failed login of this cycle
};

}  // namespace zldr::schema
