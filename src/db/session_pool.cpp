/*
 * Keeps SQLite sessions for reuse, one list per absolute file path, and refuses to recreate a
 * database file it has opened before. PoolState::open() asks take() for a kept session first, then
 * checks the file and opens a new one; give() puts a session back and drops aged or surplus ones.
 * SessionPool forwards to a shared PoolState, which ScopedSessionPool swaps into a process-wide
 * slot. Sessions to be closed are gathered in a local declared before the lock, so they are
 * destroyed after the mutex is released.
 */
#include "db/session_pool.h"

#include "db/engine.h"
#include "db/file_checks.h"

#include <QFileInfo>

namespace zldr::db {

namespace detail {

namespace {

Mutex g_installMutex;
std::shared_ptr<PoolState> g_installed GUARDED_BY(g_installMutex);

std::shared_ptr<PoolState> defaultState() {
    // Never destroyed: connections may hand sessions back while the process exits.
    static auto* state = new std::shared_ptr<PoolState>(std::make_shared<PoolState>(PoolLimits{}));
    return *state;
}

// Returns the state that was installed before, null when there was none; installing null brings
// the default pool back into use.
std::shared_ptr<PoolState> install(std::shared_ptr<PoolState> state) {
    MutexLock lock(g_installMutex);
    std::swap(g_installed, state);
    return state;
}

// The key of an embedded database file: its absolute path.
QString PoolKey(const QString& file) { return QFileInfo(file).absoluteFilePath(); }

}  // namespace

// The caller gets shared ownership, so the state stays valid even if the pool is uninstalled
// meanwhile.
std::shared_ptr<PoolState> CurrentPoolState() {
    {
        MutexLock lock(g_installMutex);
        if (g_installed) return g_installed;
    }
    return defaultState();
}

PoolState::PoolState(PoolLimits limits) : limits_(limits) {}

PoolState::~PoolState() { shutdown(); }

// give() appends with the current time under the lock, so q runs from oldest to newest and the
// scan can stop at the first fresh entry. With a limit of 60 s, one kept for 61 s goes and one at
// exactly 60 s stays.
void PoolState::takeStale(std::deque<Kept>& q, std::vector<std::unique_ptr<Session>>& out) const {
    const auto now = Clock::now();
    while (!q.empty() && now - q.front().since > limits_.idleFor) {
        out.push_back(std::move(q.front().session));
        q.pop_front();
    }
}

// Null means that nothing usable is kept, or that the pool is stopped; open() then makes a new
// session. The loop runs again after a failed check because another thread may have handed back a
// session in between.
std::unique_ptr<Session> PoolState::take(const QString& key) {
    std::vector<std::unique_ptr<Session>> closing;  // closed outside the lock, after it
    for (;;) {
        std::unique_ptr<Session> s;
        {
            MutexLock lock(mutex_);
            if (stopped_) return nullptr;
            auto it = files_.find(key);
            if (it == files_.end()) return nullptr;
            takeStale(it->second.kept, closing);
            if (it->second.kept.empty()) return nullptr;
            // The back is the session returned last; the front is left to age out.
            s = std::move(it->second.kept.back().session);
            it->second.kept.pop_back();
        }
        // Asked outside the lock: it looks at the file system.
        if (s->stillCurrent()) return s;
        closing.push_back(std::move(s));
        // Its file is gone from its place: so is that of every other session kept for it.
        MutexLock lock(mutex_);
        for (Kept& k : files_[key].kept) closing.push_back(std::move(k.session));
        files_[key].kept.clear();
    }
}

std::unique_ptr<Session> PoolState::open(const ConnectionInfo& info, const ConnectionOptions& options) {
    const QString key = PoolKey(info.sqliteFile);
    if (std::unique_ptr<Session> kept = take(key)) return kept;

    // Copied out under the lock, because the file checks and the opening below run without it.
    std::optional<FileIdentity> known;
    {
        MutexLock lock(mutex_);
        known = files_[key].identity;
    }
    if (known) {
        // Opened before: the same file or none. A new empty one in its place would take
        // the next documents while the last ones went with the old file.
        const FileCheck now = CheckFile(key);
        if (!now.exists) fail(key, GoneMessage(key, now.error));
        if (now.identity != *known) fail(key, ReplacedMessage(key));
    } else if (const Status folder = MakeFolderFor(key); !folder.isOk()) {
        fail(key, folder.message());
    }

    std::unique_ptr<Session> session;
    try {
        // A known file is opened without permission to create, so one that vanishes after the
        // check above fails here instead of coming back empty.
        session = OpenSqliteSession(info, options, /*create=*/!known);
    } catch (const DbError& e) {
        fail(key, e.message());
    }
    // On a first open the file may exist only from this point, so its identity is read after the
    // session is made.
    const FileCheck opened = known ? FileCheck{} : CheckFile(key);
    MutexLock lock(mutex_);
    FileEntry& entry = files_[key];
    // Two threads can both make the first open; the identity recorded first stays.
    if (!entry.identity && opened.exists) entry.identity = opened.identity;
    entry.problem.clear();
    return session;
}

// Stores the reason for problem() before throwing, so it can be read after the exception is
// handled.
void PoolState::fail(const QString& key, const QString& message) {
    {
        MutexLock lock(mutex_);
        files_[key].problem = message;
    }
    throw DbError(message, {}, DbError::Kind::Connection);
}

void PoolState::give(const QString& file, std::unique_ptr<Session> session) {
    // Done before locking, since the reset runs a query. A session refused here is closed with the
    // parameter.
    if (!session || !session->alive() || !session->resetForReuse()) return;
    const QString key = PoolKey(file);
    std::vector<std::unique_ptr<Session>> closing;
    MutexLock lock(mutex_);
    if (stopped_) {
        closing.push_back(std::move(session));
        return;
    }
    std::deque<Kept>& q = files_[key].kept;
    takeStale(q, closing);
    // With a limit of 32 and 32 kept, the oldest is closed and the count is 32 again after the
    // push.
    if (q.size() >= limits_.sessionsPerFile) {
        closing.push_back(std::move(q.front().session));
        q.pop_front();
    }
    q.push_back({std::move(session), Clock::now()});
}

void PoolState::shutdown() {
    std::vector<std::unique_ptr<Session>> closing;
    MutexLock lock(mutex_);
    // Set under the same lock that give() takes, so no session can be added once the lists are
    // emptied.
    stopped_ = true;
    for (auto& [key, entry] : files_) {
        for (Kept& k : entry.kept) closing.push_back(std::move(k.session));
        entry.kept.clear();
    }
}

bool PoolState::stopped() const {
    MutexLock lock(mutex_);
    return stopped_;
}

// Only the sessions go: the remembered identity stays, so the next open still refuses a missing or
// replaced file.
void PoolState::closeIdle(const QString& file) {
    std::deque<Kept> closing;
    MutexLock lock(mutex_);
    auto it = files_.find(PoolKey(file));
    if (it != files_.end()) closing.swap(it->second.kept);
}

// Sessions past their idle time still count until the next take() or give() for that file removes
// them.
std::size_t PoolState::idleCount(const QString& file) const {
    MutexLock lock(mutex_);
    auto it = files_.find(PoolKey(file));
    return it == files_.end() ? 0 : it->second.kept.size();
}

std::optional<FileIdentity> PoolState::openedFile(const QString& file) const {
    MutexLock lock(mutex_);
    auto it = files_.find(PoolKey(file));
    return it == files_.end() ? std::nullopt : it->second.identity;
}

QString PoolState::problem(const QString& file) const {
    MutexLock lock(mutex_);
    auto it = files_.find(PoolKey(file));
    return it == files_.end() ? QString() : it->second.problem;
}

}  // namespace detail

SessionPool::SessionPool(PoolLimits limits) : state_(std::make_shared<detail::PoolState>(limits)) {}

SessionPool::~SessionPool() { shutdown(); }

void SessionPool::shutdown() { state_->shutdown(); }

bool SessionPool::stopped() const { return state_->stopped(); }

void SessionPool::closeIdle(const QString& file) { state_->closeIdle(file); }

std::size_t SessionPool::idleCount(const QString& file) const { return state_->idleCount(file); }

QString SessionPool::fileProblem(const QString& file) const { return state_->problem(file); }

// The slot shares ownership of the state, and previous_ holds what it replaced, which is null when
// the default pool was serving.
ScopedSessionPool::ScopedSessionPool(SessionPool& pool) : previous_(detail::install(pool.state_)) {}

ScopedSessionPool::~ScopedSessionPool() { detail::install(std::move(previous_)); }

QString DatabaseFileProblem(const QString& file) { return detail::CurrentPoolState()->problem(file); }

void CloseIdleSessions(const QString& file) { detail::CurrentPoolState()->closeIdle(file); }

}  // namespace zldr::db
