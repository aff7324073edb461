// Whole-file care of the embedded database: the checkpoint on a clean stop and the
// online backup.

#include "db/database_file.h"

#include "db/file_checks.h"
#include "db/session_pool.h"
#include "db/sqlite_support.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace zldr::db {

namespace {

// A connection of its own, outside the pool and without the session set-up.
class RawConnection {
public:
    RawConnection(const QString& file, int flags) {
        sqlite::InitialiseLibrary();
        rc_ = sqlite3_open_v2(QFile::encodeName(file).constData(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc_ == SQLITE_OK) sqlite3_busy_timeout(db_, sqlite::kBusyTimeoutMs);
    }
    ~RawConnection() { sqlite3_close_v2(db_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool ok() const { return rc_ == SQLITE_OK; }
    sqlite3* handle() const { return db_; }
    QString error() const {
        return db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QString::fromUtf8(sqlite3_errstr(rc_));
    }

private:
    sqlite3* db_ = nullptr;
    int rc_ = SQLITE_OK;
};

void removeWithCompanions(const QString& file) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) QFile::remove(file + QLatin1String(suffix));
}

}  // namespace

Status CheckpointDatabaseFile(const QString& file) {
    CloseIdleSessions(file);
    const detail::FileCheck now = detail::CheckFile(file);
    if (!now.exists) return Status::ok();
    // The log beside it belongs to the file this process opened: folded into another
    // one, it would spoil that one.
    if (const auto opened = detail::CurrentPoolState()->openedFile(file); opened && *opened != now.identity)
        return Status::refused(detail::ReplacedMessage(file));
    RawConnection c(file, SQLITE_OPEN_READWRITE);
    if (!c.ok()) return Status::io(c.error());
    // A first read opens the log; before it the engine does not know there is one.
    if (Status s = sqlite::execSimple(c.handle(), "SELECT count(*) FROM sqlite_master"); !s.isOk()) return s;
    int logFrames = 0, checkpointed = 0;
    const int rc = sqlite3_wal_checkpoint_v2(c.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logFrames, &checkpointed);
    if (rc == SQLITE_BUSY)
        return Status::refused(QStringLiteral("the database is still in use (%1 of %2 log pages moved)")
                                   .arg(checkpointed)
                                   .arg(logFrames));
    if (rc != SQLITE_OK) return Status::io(c.error());
    return Status::ok();
}

Status BackupDatabaseFile(const QString& file, const QString& target) {
    const QFileInfo source(file);
    if (!source.exists()) return Status::io(file + ": no such database file");
    const QFileInfo dest(target);
    if (dest.exists() && dest.canonicalFilePath() == source.canonicalFilePath())
        return Status::refused(target + ": the copy cannot replace the database itself");
    if (!dest.absoluteDir().exists()) return Status::io(dest.absolutePath() + ": no such folder");

    // Read-write where allowed, so that a stopped server's log is read too; read-only
    // for an account that may only read the file.
    RawConnection from(file, SQLITE_OPEN_READWRITE);
    std::unique_ptr<RawConnection> readOnly;
    sqlite3* src = from.handle();
    if (!from.ok()) {
        readOnly = std::make_unique<RawConnection>(file, SQLITE_OPEN_READONLY);
        if (!readOnly->ok()) return Status::io(file + ": " + readOnly->error());
        src = readOnly->handle();
    }

    const QString part = dest.absoluteFilePath() + ".part";
    removeWithCompanions(part);
    QString error;
    {
        RawConnection to(part, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        if (!to.ok()) return Status::io(part + ": " + to.error());
        sqlite3_backup* backup = sqlite3_backup_init(to.handle(), "main", src, "main");
        if (!backup) return Status::io(part + ": " + to.error());
        // All pages in one step: in WAL mode that is one read transaction, which writers
        // do not wait for, and the copy is one consistent state.
        int rc = SQLITE_OK;
        for (int attempt = 0; attempt < 100; ++attempt) {
            rc = sqlite3_backup_step(backup, -1);
            if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
            sqlite3_sleep(100);
        }
        sqlite3_backup_finish(backup);
        if (rc != SQLITE_DONE) error = QString::fromUtf8(sqlite3_errstr(rc));
        // The copy is one file; the server turns the log on again when it opens it.
        if (error.isEmpty()) error = sqlite::execSimple(to.handle(), "PRAGMA journal_mode=DELETE").message();
    }
    if (error.isEmpty() && std::rename(QFile::encodeName(part).constData(),
                                       QFile::encodeName(dest.absoluteFilePath()).constData()) != 0)
        error = dest.absoluteFilePath() + ": " + QString::fromLocal8Bit(std::strerror(errno));
    if (error.isEmpty()) return Status::ok();
    removeWithCompanions(part);
    return Status::io(error);
}

}  // namespace zldr::db
