#pragma once
// A statement executor for schema tests: records every call and answers each statement
// from a script of rules (text pattern -> failure or rows), with a small table catalog.

#include "schema/executor.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <vector>

namespace zldr::test {

class ScriptedExecutor : public schema::StatementExecutor {
public:
    explicit ScriptedExecutor(db::Engine engine = db::Engine::Mssql) : engine_(engine) {}

    // A statement whose text contains pattern fails with message (times: how often, -1 for
    // always). Transaction and other operations match "#begin", "#commit", "#rollback",
    // "#open", "#close", "#ping" and "#catalog". The rule added last is tried first.
    ScriptedExecutor& fail(const QString& pattern, const QString& message, int times = -1);
    // A look-up whose text contains pattern returns these rows.
    ScriptedExecutor& rows(const QString& pattern, const QStringList& columns,
                           const std::vector<std::vector<QVariant>>& rows, int times = -1);
    // While unreachable every operation fails with message as a lost connection, and the
    // connection drops. A "#open" rule fails as a connection failure too.
    void setReachable(bool reachable, const QString& message = QStringLiteral("Сервер не отвечает"));
    // The catalog the guard of a drop asks (names compare in any case).
    void addTable(const QString& name, const QStringList& columns, qint64 rows = 0);

    // Every call: "exec <sql>", "probe <sql>", "lookup <sql>", "begin", "commit",
    // "rollback", "open", "close", "ping", "tableExists T", "columnExists T.C",
    // "rowCount T", "copy T -> U".
    QStringList calls;

    db::Engine engine() const override { return engine_; }
    void open() override;
    void close() override;
    bool isConnected() const override { return connected_; }
    void execute(const QString& sql) override;
    void probe(const QString& sql) override;
    schema::LookupRows lookup(const QString& sql) override;
    bool inTransaction() const override { return inTransaction_; }
    void begin() override;
    void commit() override;
    void rollback() override;
    bool tableExists(const QString& table) override;
    bool columnExists(const QString& table, const QString& column) override;
    qint64 rowCount(const QString& table) override;
    void copyTable(const QString& from, const QString& to) override;
    void ping() override;

private:
    struct Rule {
        QString pattern;
        bool failure = false;
        QString message;
        schema::LookupRows rows;
        int times = -1;
    };
    struct Table {
        QStringList columns;
        qint64 rows = 0;
    };

    // Records call, then answers key: throws for a failure rule or while unreachable.
    const Rule* answer(const QString& call, const QString& key);

    db::Engine engine_;
    std::vector<Rule> rules_;
    QMap<QString, Table> tables_;
    bool reachable_ = true;
    QString unreachableMessage_;
    bool connected_ = false;
    bool inTransaction_ = false;
};

}  // namespace zldr::test
