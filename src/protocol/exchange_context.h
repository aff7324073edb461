#pragma once
// Per-connection values of one exchange. Lives on the exchange thread and is discarded
// when the connection closes; nothing in it is shared with another exchange.

#include "db/database.h"
#include "host/listener.h"
#include "protocol/exchange.h"
#include "protocol/formats.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zldr {

class ExchangeContext {
public:
    explicit ExchangeContext(TerminalConnection& connection, ServerState state = {});
    ~ExchangeContext();
    ExchangeContext(const ExchangeContext&) = delete;
    ExchangeContext& operator=(const ExchangeContext&) = delete;

    TerminalConnection& connection;
    const ServerState state;

    QString commandLine;   // upper-cased and normalised
    QString requestLine;   // the line read after the ready line
    QString deviceId;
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
    [[nodiscard]] QString read();

    // Regional settings of record lines, read once per exchange.
    const RegionalSettings& regional();
    QString rowToLine(const db::Statement& query);
    // Writes the record line of every remaining row of an open result; returns how many.
    int writeRecords(db::Statement& query);

    // How far the command has come, for the frame's failure reply: a failure while the
    // connection opens is answered differently from one after it.
    enum class Stage {
        Outside,     // before the command's guarded part: a failure just ends the exchange
        Started,     // the guarded part has begun; no connection yet
        Connecting,  // openDatabase() is at work (or failed)
        Connected,   // the connection is open
    };
    Stage stage() const { return stage_; }
    // The frame enters the guarded part of a command whose handler opens the connection.
    void startCommand() { stage_ = Stage::Started; }

    // The exchange's own connection, from the current connection parameters; a family
    // that needs another command time-out gives its options here.
    void openDatabase(const db::ConnectionOptions& options = {});
    bool hasDatabase() const { return db_ != nullptr; }
    db::Connection& database();
    // Where dependent results are read while a main result of database() is open: the
    // same connection on SQLite; on SQL Server, which serves one open result per
    // connection, a second connection opened on first use with the same options.
    db::Connection& dependentDatabase();
    // Rolls back the open transaction of the exchange's connection, if any. False when the
    // rollback itself failed (the connection is broken); the error is not raised.
    bool rollBackIfOpen();
    // Rolls back a transaction still open (errors ignored), closes and frees the connections.
    void closeDatabase();

    // Run a statement and remember its text for the error log.
    void open(db::Statement& statement);
    int execute(db::Statement& statement);

    // What a handler or a frame adds to the answer of a failure of the command.
    // replyDetail: text appended to the reply of a failure after the connection opened
    // (and to its log line); logText: the log entry, given the failure line, in place of
    // the line with the statement; afterRollback: runs once the transaction is rolled back,
    // while the connection is still there (e.g. to mark a document failed). A failure of
    // the hook itself leaves the reply as it is.
    struct FailureHook {
        std::function<QString(const QString& error)> replyDetail;
        std::function<QString(const QString& line)> logText;
        std::function<void(const QString& error)> afterRollback;
    };
    FailureHook& failureHook() { return failureHook_; }

private:
    db::ConnectionOptions options_;
    std::unique_ptr<db::Connection> db_;
    std::unique_ptr<db::Connection> dependent_;
    std::optional<RegionalSettings> regional_;
    FailureHook failureHook_;
    Stage stage_ = Stage::Outside;
};

}  // namespace zldr
