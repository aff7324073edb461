#pragma once
// The worker's statement executor on a real connection of its own. Keep-connection is off:
// the connection is (re)opened by the statement that needs it, so the worker recovers on
// its own after the database was away.

#include "schema/executor.h"

namespace zldr::schema {

class DbStatementExecutor : public StatementExecutor {
public:
    explicit DbStatementExecutor(db::ConnectionInfo info);

    db::Engine engine() const override { return connection_.engine(); }
    void open() override;
    void close() override;
    bool isConnected() const override { return connection_.isOpen(); }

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

private:
    template <typename Fn>
    auto guarded(Fn&& fn);
    qint64 count(const QString& sql, const QStringList& params);
    void checkAlive();

    db::Connection connection_;
};

}  // namespace zldr::schema
