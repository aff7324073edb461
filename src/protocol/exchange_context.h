#pragma once
// Per-connection values of one exchange. Lives on the exchange thread and is discarded
// when the connection closes; nothing in it is shared with another exchange.

#include "db/database.h"
#include "host/listener.h"
#include "protocol/exchange.h"
#include "protocol/formats.h"

#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace zldr {

class ExchangeContext {
public:
    static constexpr int kQuerySlots = 6;

    explicit ExchangeContext(TerminalConnection& connection, ServerState state = {});
    ~ExchangeContext();
    ExchangeContext(const ExchangeContext&) = delete;
    ExchangeContext& operator=(const ExchangeContext&) = delete;

    TerminalConnection& connection;
    const ServerState state;

    QString commandLine;   // upper-cased and normalised
    QString requestLine;   // the line read after the ready line
    QString deviceId;
    QString replyText;     // the line last written
    QString tag;           // X of the command's replies
    bool documentExtras = false;
    QString warehouseMode = QStringLiteral("0");
    QString deviceWarehouse;

    // Text of the statement last run through open()/execute(); error logs carry it.
    QString sqlText;

    bool stopped() const;
    bool databaseAvailable() const;

    // Logs only while the stop flag is clear.
    void log(const QString& text) const;
    // Lines are queued and go out before the next read and at the end of the exchange.
    void write(const QString& line);
    void writeAndLog(const QString& line);
    QString read();

    // Regional settings of record lines, read once per exchange.
    const RegionalSettings& regional();
    QString rowToLine(const db::Statement& query);
    // Writes the record line of every remaining row of an open result; returns how many.
    int writeRecords(db::Statement& query);

    // The exchange's own connection, from the current connection parameters; a family
    // that needs another command time-out gives its options here.
    void openDatabase(const db::ConnectionOptions& options = {});
    bool hasDatabase() const { return db_ != nullptr; }
    db::Connection& database();
    // Where dependent results are read while a main result of database() is open: the
    // same connection on SQLite; on SQL Server, which serves one open result per
    // connection, a second connection opened on first use with the same options.
    db::Connection& dependentDatabase();
    // Query object in slot 0..5, created on the exchange's connection when first asked for.
    db::Statement& query(int slot);
    // Rolls back a transaction still open (errors ignored), frees queries and connections.
    void closeDatabase();

    // Run a statement and remember its text for the error log.
    void open(db::Statement& statement);
    int execute(db::Statement& statement);

    // What a handler adds to the frame's failure handling. replyDetail: text appended to
    // the rollback reply (and its log line); afterRollback: runs once the transaction is
    // rolled back, while the connection is still there (e.g. to mark a document failed).
    struct FailureHook {
        std::function<QString(const QString& error)> replyDetail;
        std::function<void(const QString& error)> afterRollback;
    };
    void setFailureHook(FailureHook hook) { failureHook_ = std::move(hook); }
    const FailureHook& failureHook() const { return failureHook_; }

private:
    db::ConnectionOptions options_;
    std::unique_ptr<db::Connection> db_;
    std::unique_ptr<db::Connection> dependent_;
    std::array<std::unique_ptr<db::Statement>, kQuerySlots> queries_;
    std::optional<RegionalSettings> regional_;
    FailureHook failureHook_;
};

}  // namespace zldr
