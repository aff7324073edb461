#pragma once
// The embedded engine's sessions kept open between commands, and what the process knows
// of each embedded database file it has opened.
//
// A connection on SQLite takes a kept session of its file when there is one (the most
// recently used: its caches are warm) and hands it back when it closes; a few are kept
// per file, none for long. The pool also remembers, per file, the file it first opened:
// once opened, a database file is never created anew while the process runs. When it has
// disappeared or was replaced by another file, connections fail with a message that says
// so, until the file is back; fileProblem() tells why the last open failed.
//
// Ownership: the program's owner makes one pool, installs it for the process while it
// runs, and stops it after everything that opens connections has stopped:
//
//     db::SessionPool pool;
//     {
//         db::ScopedSessionPool installed(pool);
//         ...                        // listener, schema worker, status page
//     }                              // uninstalled: connections use the default pool again
//     pool.shutdown();               // or its destructor
//
// Until one is installed the default pool serves; it lives until the process ends.
// Sessions still lent out when a pool stops are closed when they come back.

#include "base/thread_annotations.h"
#include "db/connection.h"

#include <QHashFunctions>  // std::hash<QString>
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace zldr::db {

struct PoolLimits {
    std::size_t sessionsPerFile = 32;
    std::chrono::seconds idleFor{60};  // a session kept longer is closed
};

class SessionPool {
public:
    explicit SessionPool(PoolLimits limits = {});
    ~SessionPool();  // shutdown()
    SessionPool(const SessionPool&) = delete;
    SessionPool& operator=(const SessionPool&) = delete;

    // Closes every kept session; sessions handed back later are closed, not kept.
    // Connections go on working with sessions of their own. Safe to call twice.
    void shutdown();
    bool stopped() const;

    // Closes the sessions kept for that file.
    void closeIdle(const QString& file);
    // How many sessions are kept for that file.
    std::size_t idleCount(const QString& file) const;
    // Why the last open of that embedded database file failed; empty when it opened, or
    // when it was never tried.
    QString fileProblem(const QString& file) const;

private:
    friend class ScopedSessionPool;
    std::shared_ptr<detail::PoolState> state_;
};

// Installs a pool for the whole process while it lives; the one installed before comes
// back at its end. Made and destroyed by the pool's owner, one at a time.
class ScopedSessionPool {
public:
    explicit ScopedSessionPool(SessionPool& pool);
    ~ScopedSessionPool();
    ScopedSessionPool(const ScopedSessionPool&) = delete;
    ScopedSessionPool& operator=(const ScopedSessionPool&) = delete;

private:
    std::shared_ptr<detail::PoolState> previous_;
};

// fileProblem() of the pool in use now, for the status page.
QString DatabaseFileProblem(const QString& file);
// closeIdle() of the pool in use now.
void CloseIdleSessions(const QString& file);

namespace detail {

class Session;

// A file's identity on its file system: the same path with another identity is another
// file.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The state behind a SessionPool, shared with the connections that hold its sessions, so
// that a session handed back after its pool was stopped is simply closed.
class PoolState {
public:
    explicit PoolState(PoolLimits limits);
    ~PoolState();
    PoolState(const PoolState&) = delete;
    PoolState& operator=(const PoolState&) = delete;

    // A session on info.sqliteFile: a kept one when there is one, else a new one. DbError
    // of kind Connection, with the reason, when none can be opened.
    std::unique_ptr<Session> open(const ConnectionInfo& info, const ConnectionOptions& options) EXCLUDES(mutex_);
    // A session closed by its connection: kept when it is fit for reuse, else closed.
    void give(const QString& file, std::unique_ptr<Session> session) EXCLUDES(mutex_);

    void shutdown() EXCLUDES(mutex_);
    bool stopped() const EXCLUDES(mutex_);
    void closeIdle(const QString& file) EXCLUDES(mutex_);
    std::size_t idleCount(const QString& file) const EXCLUDES(mutex_);
    QString problem(const QString& file) const EXCLUDES(mutex_);
    // The identity of the file first opened at that path; nothing when none was.
    std::optional<FileIdentity> openedFile(const QString& file) const EXCLUDES(mutex_);

private:
    using Clock = std::chrono::steady_clock;
    struct Kept {
        std::unique_ptr<Session> session;
        Clock::time_point since;
    };
    struct FileEntry {
        std::deque<Kept> kept;
        std::optional<FileIdentity> identity;  // of the file first opened at this path
        QString problem;                       // why the last open failed
    };

    std::unique_ptr<Session> take(const QString& key) EXCLUDES(mutex_);
    // Moves the sessions kept too long out of q, to be closed outside the lock.
    void takeStale(std::deque<Kept>& q, std::vector<std::unique_ptr<Session>>& out) const REQUIRES(mutex_);
    [[noreturn]] void fail(const QString& key, const QString& message) EXCLUDES(mutex_);

    const PoolLimits limits_;
    mutable Mutex mutex_;
    std::unordered_map<QString, FileEntry> files_ GUARDED_BY(mutex_);
    bool stopped_ GUARDED_BY(mutex_) = false;
};

// The state of the pool in use now: the installed one, else the default.
std::shared_ptr<PoolState> CurrentPoolState();

}  // namespace detail

}  // namespace zldr::db
