#pragma once
// What the schema worker needs of its connection and its one query object: run a text,
// open and close it, read a look-up, the transaction operations, and a few catalog
// questions the runner asks before it drops a table.
// Every failing operation raises db::DbError with the engine's message. A DbError of kind
// Connection means the database cannot be reached: it ends the whole cycle (the runner
// does not catch it), so a cycle makes at most one login attempt.

#include "db/database.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <stop_token>
#include <vector>

namespace zldr::schema {

// All rows of a look-up, read at once.
struct LookupRows {
    QStringList columns;
    std::vector<std::vector<QVariant>> rows;

    bool empty() const { return rows.empty(); }
    // The named column (any case) of row 0..n-1; nothing when there is no such row or column.
    std::optional<QVariant> value(std::size_t row, const QString& column) const;
};

class StatementExecutor {
public:
    virtual ~StatementExecutor() = default;

    virtual db::Engine engine() const = 0;

    // Opens the connection (the first cycle does this once; later the first statement of
    // a cycle reopens it when it was lost, once per cycle).
    virtual void open() = 0;
    virtual void close() = 0;
    virtual bool isConnected() const = 0;

    // Runs a text that yields no result.
    virtual void execute(const QString& sql) = 0;
    // Opens a text as a query and closes it again: fails only when the text fails.
    virtual void probe(const QString& sql) = 0;
    // Opens a text, reads all its rows and closes it.
    virtual LookupRows lookup(const QString& sql) = 0;

    virtual bool inTransaction() const = 0;
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;

    // Catalog questions; table and column names without schema or brackets, any case.
    virtual bool tableExists(const QString& table) = 0;
    virtual bool columnExists(const QString& table, const QString& column) = 0;
    virtual qint64 rowCount(const QString& table) = 0;
    // Copies all rows of a table into a new table of that name (no keys, no indexes).
    virtual void copyTable(const QString& from, const QString& to) = 0;

    // A trivial statement that succeeds only when the database answers.
    virtual void ping() = 0;

    // A new cycle: the connection may be opened once again, nothing has answered yet.
    virtual void startCycle() { answered_ = false; }
    // True once some operation reached the database since the cycle began: the cycle
    // reports the database as available only then.
    bool answered() const { return answered_; }

    // The worker's stop: once it is requested, no further statement is sent (the runner
    // checks before every action, the real executor before every operation).
    void setStopToken(std::stop_token stop) { stop_ = std::move(stop); }
    bool stopRequested() const { return stop_.stop_requested(); }
    // A DbError of kind Connection once the stop is requested, so the cycle ends there as
    // on a lost connection.
    void throwIfStopped() const {
        if (stopRequested())
            throw db::DbError(QStringLiteral("the server is stopping"), {}, db::DbError::Kind::Connection);
    }

protected:
    void markAnswered() { answered_ = true; }

private:
    bool answered_ = false;
    std::stop_token stop_;
};

}  // namespace zldr::schema
