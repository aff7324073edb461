#pragma once
// A connection to the database: one per command and thread, with one-level transactions.
// On the embedded engine a closed connection's session goes back to the session pool
// (session_pool.h) for the next command on the same file.

#include "base/status.h"
#include "base/thread_annotations.h"
#include "db/db_error.h"
#include "db/sql.h"

#include <QString>

#include <memory>
#include <optional>

namespace zldr::db {

// Everything needed to open a connection. Built by the host from the settings and
// replaced as a whole when they change.
struct ConnectionInfo {
    Engine engine = Engine::Sqlite;
    QString oleDbString;   // the documented connection string; never logged
    QString odbcString;    // Mssql: the ODBC connection string
    QString sqliteFile;    // Sqlite: the database file
    QString databaseName;  // default database of every connection
};

// Given before open(); a command family that needs its own time-out asks for it here.
struct ConnectionOptions {
    int commandTimeout = 30;  // seconds per statement; 0: no limit
    int loginTimeout = 15;    // SQL Server: seconds open() waits for the server
    // Embedded engine: the file is opened for reading only, never created, and the session
    // is not pooled (a check must not leave a writable session behind, nor take one).
    bool readOnly = false;
};

// What the database server (or the embedded engine) says it is.
struct ServerProduct {
    QString name;     // "SQLite", "Microsoft SQL Server", ...
    QString version;  // as the server reports it
};

namespace detail {
class Session;
class PoolState;
}  // namespace detail

// A connection and its statements belong to the thread that made it: a call from another
// thread throws std::logic_error and changes nothing.
class Connection {
public:
    explicit Connection(ConnectionInfo info, ConnectionOptions options = {});
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const ConnectionInfo& info() const { return info_; }
    Engine engine() const { return info_.engine; }
    const ConnectionOptions& options() const { return options_; }

    // Before open(); statements may still set their own time-out.
    void setCommandTimeout(int seconds) { options_.commandTimeout = seconds; }
    int commandTimeout() const { return options_.commandTimeout; }
    void setLoginTimeout(int seconds) { options_.loginTimeout = seconds; }
    int loginTimeout() const { return options_.loginTimeout; }

    // DbError of kind Connection when the database cannot be reached; its message says
    // why. An embedded database connection closed earlier may be handed out again,
    // already open. An embedded database file this process has opened once is never
    // created anew: when it has disappeared or was replaced meanwhile, open() fails.
    void open();
    bool isOpen() const;
    // Closes; an embedded session fit for reuse goes back to the pool.
    void close();
    // For a connection kept open across long pauses (the schema worker's): closes the
    // session, without pooling it, when it can no longer be trusted (lost; on the embedded
    // engine also opened read-only, refused a write as read-only, or its file deleted or
    // replaced since), so that the next open() starts afresh. Costs a file-system check.
    void dropIfStale();

    // One level only: begin() while a transaction is open is an error. On SQLite the
    // write lock is taken at begin(), so a check-then-update cannot race.
    bool inTransaction() const;
    void begin();
    void commit();
    void rollback();

    // Of an open connection: on ODBC as the driver reports it (SQLGetInfo), so a check can
    // tell which server answers whatever the settings say.
    ServerProduct product();

    // What a command has asked the database about itself on this session and may need
    // again within it; forgotten whenever the session closes or is opened anew, so a
    // reconnect, or a connection to another database, asks again.
    struct SessionFacts {
        // SQL Server: the document columns that status and type filters read compare
        // without regard to case (see handlers/document_common.h).
        std::optional<bool> documentColumnsIgnoreCase;
    };
    SessionFacts& facts() { return facts_; }

    // Internal: the engine session of an open connection.
    detail::Session& session();

private:
    friend class Statement;  // its cursor calls are checked too
    void checkThread() const;

    ConnectionInfo info_;
    ConnectionOptions options_;
    std::unique_ptr<detail::Session> session_;
    std::shared_ptr<detail::PoolState> pool_;  // where an embedded session goes back to
    SessionFacts facts_;
    ThreadRole owner_;
};

// Opens a connection and closes it again: ok, or the reason it cannot be opened (the
// message a failed open() carries), for a check at start.
[[nodiscard]] Status ProbeConnection(const ConnectionInfo& info, ConnectionOptions options = {});

// Begins a transaction on construction and rolls it back on destruction unless it was
// committed. Errors of that rollback are swallowed: the error that unwound matters.
class Transaction {
public:
    explicit Transaction(Connection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();
    void rollback();
    bool active() const { return active_; }

private:
    Connection& connection_;
    bool active_ = false;
};

}  // namespace zldr::db
