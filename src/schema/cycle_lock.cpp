/*
 * Keeps two servers from running the schema cycle on one database at the same time. The executor's
 * engine decides the means: an application lock owned by the SQL Server session, or a flock on a
 * file beside the embedded database. Either way a lock still busy after the wait is an ordinary
 * "not taken" result, while other failures throw DbError.
 */
#include "schema/cycle_lock.h"

#include "schema/db_executor.h"

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace zldr::schema {

namespace {

using Clock = std::chrono::steady_clock;

// Servers exclude each other only while they use the identical name. It is pasted into N'...'
// unescaped, so it must not contain a single quote.
const QString kResource = QStringLiteral("zldrserver schema cycle");

// sp_getapplock answers 0 (granted) or 1 (granted after waiting); -1 time-out, -2
// cancelled, -3 chosen as a deadlock victim, -999 a parameter or call error.
const db::Sql kGetLock = db::Sql{QStringLiteral("SET NOCOUNT ON;\r\n"
                                               "DECLARE @result int;\r\n"
                                               "EXEC @result = sp_getapplock @Resource = N'%1', @LockMode = 'Exclusive', "
                                               "@LockOwner = 'Session', @LockTimeout = %2;\r\n"
                                               "SELECT @result AS result;")
                                    .arg(kResource)
                                    .arg(CycleLock::kWait.count())};
// Resource and owner must match those of the acquiring statement, or the server finds no such lock
// to release.
const db::Sql kReleaseLock =
    db::Sql{QStringLiteral("EXEC sp_releaseapplock @Resource = N'%1', @LockOwner = 'Session';").arg(kResource)};

}  // namespace

db::StatementList CycleLockStatements() {
    const QString f = QStringLiteral("schema");
    return {{f, QStringLiteral("cycle lock"), kGetLock}, {f, QStringLiteral("cycle lock release"), kReleaseLock}};
}

QString CycleSkippedText() {
    return QStringLiteral("Цикл схемы пропущен: схему базы данных сейчас обновляет другой сервер (ожидание %1 с)")
        .arg(CycleLock::kWait.count() / 1000);
}

QString CycleWaitedText(std::chrono::milliseconds waited) {
    return QStringLiteral("Цикл схемы ждал %1 мс, пока другой сервер закончит свой").arg(waited.count());
}

// ---- SQL Server

CycleLock::Taken SqlServerCycleLock::acquire(std::stop_token stop) {
    // The only look at the stop token: the lookup below then blocks until the server answers, up
    // to the lock time-out.
    if (stop.stop_requested()) return {};
    const Clock::time_point start = Clock::now();
    const LookupRows rows = executor_.lookup(kGetLock.mssql);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    const auto value = rows.value(0, QStringLiteral("result"));
    bool ok = false;
    // A missing row or a value that is not a number leaves ok false, so it throws below instead of
    // passing for a granted lock.
    const int result = value ? value->toInt(&ok) : -999;
    if (!ok) throw db::DbError(QStringLiteral("sp_getapplock returned no result"));
    if (result >= 0) {
        held_ = true;
        // An immediate grant reports zero, so the query's round trip is not mistaken for waiting.
        return {true, result == 1 ? waited : std::chrono::milliseconds(0)};
    }
    // Time-out and deadlock victim count as busy; -2 and -999 fall through to the throw.
    if (result == -1 || result == -3) return {false, waited};
    throw db::DbError(QStringLiteral("sp_getapplock failed with %1").arg(result));
}

void SqlServerCycleLock::release() {
    if (!held_) return;
    held_ = false;
    try {
        if (executor_.isConnected()) executor_.execute(kReleaseLock.mssql);
    } catch (const std::exception&) {
        // Gone with the session, or released when it ends.
    }
}

// ---- the embedded database

FileCycleLock::FileCycleLock(QString databaseFile, std::chrono::milliseconds wait)
    : databaseFile_(std::move(databaseFile)), wait_(wait) {}

FileCycleLock::~FileCycleLock() {
    if (fd_ >= 0) ::close(fd_);
}

QString FileCycleLock::lockFile() const {
    const QFileInfo file(databaseFile_);
    // Resolving symbolic links lets servers that reach the folder by different paths agree on one
    // lock file. canonicalPath() is empty when the folder does not exist, hence the fallback.
    QString folder = file.absoluteDir().canonicalPath();
    if (folder.isEmpty()) folder = file.absolutePath();
    return folder + u'/' + file.fileName() + QStringLiteral(".schema-lock");
}

CycleLock::Taken FileCycleLock::acquire(std::stop_token stop) {
    // The descriptor stays open between cycles, so later calls go straight to locking.
    if (fd_ < 0) {
        const QByteArray path = QFile::encodeName(lockFile());
        fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0664);
        // Made by a server that runs as another account: a lock needs no write access.
        if (fd_ < 0 && errno == EACCES) fd_ = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0)
            throw db::DbError(QStringLiteral("%1: %2").arg(lockFile(), QString::fromLocal8Bit(std::strerror(errno))));
    }
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + wait_;
    for (;;) {
        // Polling without blocking lets the loop notice a stop request and the deadline. The first
        // try comes before both checks, so a zero wait still gets one attempt.
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
            return {true, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)};
        // Held elsewhere or interrupted by a signal: both lead to another try.
        if (errno != EWOULDBLOCK && errno != EINTR)
            throw db::DbError(QStringLiteral("%1: %2").arg(lockFile(), QString::fromLocal8Bit(std::strerror(errno))));
        if (stop.stop_requested() || Clock::now() >= deadline)
            return {false, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void FileCycleLock::release() {
    // The file is left in place: if it were deleted, one server could lock the old file while
    // another locks a new one of the same name.
    if (fd_ >= 0) ::flock(fd_, LOCK_UN);
}

std::unique_ptr<CycleLock> MakeCycleLock(DbStatementExecutor& executor) {
    if (executor.engine() == db::Engine::Mssql) return std::make_unique<SqlServerCycleLock>(executor);
    return std::make_unique<FileCycleLock>(executor.connection().info().sqliteFile);
}

}  // namespace zldr::schema
