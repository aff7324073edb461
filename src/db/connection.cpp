/*
 * Manages the life of one engine session per connection and the single transaction on it. open()
 * chooses the engine: a writable SQLite session comes from the pool, while a read-only or ODBC one
 * is opened directly and destroyed on close. Operations that need a live session go through
 * session(), which checks both thread and liveness. Transaction ties begin and rollback to a scope
 * on top of that.
 */
#include "db/connection.h"

#include "db/engine.h"
#include "db/session_pool.h"

#include <stdexcept>

namespace zldr::db {

Connection::Connection(ConnectionInfo info, ConnectionOptions options)
    : info_(std::move(info)), options_(options) {}

Connection::~Connection() {
    try {
        close();
    } catch (const std::exception&) {
    }
}

void Connection::checkThread() const {
    if (!owner_.isCurrent())
        throw std::logic_error("a database connection was used on a thread other than its own");
}

void Connection::open() {
    checkThread();
    if (session_ && session_->alive()) return;
    // A dead session is dropped together with the facts learned on it, since the new one may reach
    // a different database.
    session_.reset();
    facts_ = {};
    if (info_.engine == Engine::Sqlite) {
        if (info_.sqliteFile.isEmpty())
            throw DbError(QStringLiteral("No database file is set"), {}, DbError::Kind::Connection);
        if (options_.readOnly) {
            // Not through the pool: nothing is created, and the session is closed with
            // the connection.
            pool_.reset();
            session_ = detail::OpenSqliteSession(info_, options_, /*create=*/false);
        } else {
            // The connection shares ownership of the pool state, so it still exists when close()
            // hands the session back.
            pool_ = detail::CurrentPoolState();
            session_ = pool_->open(info_, options_);
        }
    } else {
        session_ = detail::OpenOdbcSession(info_, options_);
    }
}

bool Connection::isOpen() const { return session_ && session_->alive(); }

void Connection::close() {
    facts_ = {};
    if (!session_) return;
    // Taking the session out first leaves the connection closed whatever follows; on each early
    // return below, the local pointer destroys the session.
    std::unique_ptr<detail::Session> s = std::move(session_);
    // Another thread's close (a connection destroyed elsewhere) only closes the session.
    if (!pool_ || !owner_.isCurrent()) return;
    if (s->inTransaction()) {
        try {
            s->rollback();
        } catch (const DbError&) {
            return;  // not fit for reuse: it closes here
        }
    }
    pool_->give(info_.sqliteFile, std::move(s));
}

void Connection::dropIfStale() {
    checkThread();
    if (session_ && !session_->stillCurrent()) {
        session_.reset();
        facts_ = {};
    }
}

detail::Session& Connection::session() {
    checkThread();
    if (!session_ || !session_->alive())
        throw DbError(QStringLiteral("The connection is not open"), {}, DbError::Kind::Connection);
    return *session_;
}

ServerProduct Connection::product() { return session().product(); }

bool Connection::inTransaction() const { return session_ && session_->inTransaction(); }

void Connection::begin() {
    detail::Session& s = session();
    if (s.inTransaction()) throw DbError(QStringLiteral("A transaction is already active"));
    s.begin();
}

void Connection::commit() {
    detail::Session& s = session();
    if (!s.inTransaction()) throw DbError(QStringLiteral("No transaction is active"));
    s.commit();
}

void Connection::rollback() {
    // Checked before the thread, so a call with nothing to roll back is harmless anywhere.
    if (!session_ || !session_->inTransaction()) return;
    checkThread();
    session_->rollback();
}

Status ProbeConnection(const ConnectionInfo& info, ConnectionOptions options) {
    // Only database errors become a Status; other exceptions pass through to the caller.
    try {
        Connection c(info, options);
        c.open();
        c.close();
    } catch (const DbError& e) {
        return Status::fromError(e);
    }
    return Status::ok();
}

// --- Transaction -----------------------------------------------------------------------

Transaction::Transaction(Connection& connection) : connection_(connection) {
    connection_.begin();
    active_ = true;
}

Transaction::~Transaction() {
    if (!active_) return;
    try {
        connection_.rollback();
    } catch (const std::exception&) {
    }
}

void Transaction::commit() {
    if (!active_) throw DbError(QStringLiteral("No transaction is active"));
    // If the commit throws, active_ stays true and the destructor still rolls back.
    connection_.commit();
    active_ = false;
}

void Transaction::rollback() {
    if (!active_) return;
    // Cleared first, so a rollback that throws is not tried a second time by the destructor.
    active_ = false;
    connection_.rollback();
}

}  // namespace zldr::db
