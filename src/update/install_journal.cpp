#include "update/install_journal.h"

#include "update/durable_file.h"

#include "host/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace zldr::update {

namespace {

const QString kPreparing = QStringLiteral("preparing");
const QString kCommitted = QStringLiteral("committed");

struct Entry {
    QString target, temp, backup;
    bool existed = false;
    bool remove = false;     // the target goes, nothing replaces it
    QByteArray sha256;       // of the new bytes, once written
};

struct Journal {
    QString state;
    QString backupDir;
    bool keepBackup = true;
    QStringList removeWhenDone;
    QList<Entry> entries;
};

QByteArray render(const Journal& j) {
    QJsonArray entries;
    for (const Entry& e : j.entries)
        entries.append(QJsonObject{{"target", e.target},
                                   {"temp", e.temp},
                                   {"backup", e.backup},
                                   {"existed", e.existed},
                                   {"remove", e.remove},
                                   {"sha256", QString::fromLatin1(e.sha256.toHex())}});
    const QJsonObject o{{"journal", 1},
                        {"state", j.state},
                        {"backup", j.backupDir},
                        {"keepBackup", j.keepBackup},
                        {"removeWhenDone", QJsonArray::fromStringList(j.removeWhenDone)},
                        {"changes", entries}};
    return QJsonDocument(o).toJson();
}

Result<Journal> parse(const QByteArray& text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    const QJsonObject o = doc.object();
    Journal j;
    j.state = o.value("state").toString();
    if (error.error != QJsonParseError::NoError || o.value("journal").toInt() != 1 ||
        (j.state != kPreparing && j.state != kCommitted))
        return Status::io(InstallJournalFile() + ": not an install journal");
    j.backupDir = o.value("backup").toString();
    j.keepBackup = o.value("keepBackup").toBool(true);
    for (const QJsonValue& v : o.value("removeWhenDone").toArray()) j.removeWhenDone << v.toString();
    for (const QJsonValue& v : o.value("changes").toArray()) {
        const QJsonObject c = v.toObject();
        Entry e{c.value("target").toString(), c.value("temp").toString(), c.value("backup").toString(),
                c.value("existed").toBool(), c.value("remove").toBool(),
                QByteArray::fromHex(c.value("sha256").toString().toLatin1())};
        if (e.target.isEmpty() || e.temp.isEmpty() || e.backup.isEmpty())
            return Status::io(InstallJournalFile() + ": a change without its paths");
        j.entries << e;
    }
    return j;
}

Status writeJournal(const Journal& j) { return WriteDurably(InstallJournalFile(), render(j), 0600); }

bool exists(const QString& path) { return ::access(QFile::encodeName(path).constData(), F_OK) == 0; }

QString folderOf(const QString& path) { return QFileInfo(path).absolutePath(); }

// Every folder a change touched, flushed once at the end of the renames.
Status syncTargetFolders(const Journal& j) {
    QSet<QString> folders;
    for (const Entry& e : j.entries) folders.insert(folderOf(e.target));
    for (const QString& f : folders)
        if (Status s = SyncFolder(f); !s) return s;
    return {};
}

Status removeFolder(const QString& dir) {
    if (dir.isEmpty() || !QFileInfo(dir).exists()) return {};
    if (!QDir(dir).removeRecursively()) return Status::io(dir + ": cannot be removed");
    return SyncFolder(folderOf(dir));
}

// A test stops the install at a chosen step ("copy:N" or "rename:N") and kills it there.
void pausePoint(const char* phase, int done, const InstallLog& log) {
    static const QByteArray hook = qgetenv("ZLDR_TEST_UPDATE_PAUSE");
    if (hook.isEmpty() || hook != QByteArray(phase) + ":" + QByteArray::number(done)) return;
    log(QStringLiteral("paused for a test after %1 %2 steps").arg(done).arg(QString::fromLatin1(phase)));
    for (;;) ::pause();
}

Status finish(const Journal& j) {
    if (Status s = syncTargetFolders(j); !s) return s;
    for (const QString& dir : j.removeWhenDone)
        if (Status s = removeFolder(dir); !s) return s;
    if (!j.keepBackup)
        if (Status s = removeFolder(j.backupDir); !s) return s;
    return RemoveDurably(InstallJournalFile());
}

// Before the commit: nothing has changed in place; the copies made so far go.
Status undoPrepared(const Journal& j) {
    for (const Entry& e : j.entries)
        if (Status s = RemoveDurably(e.temp); !s) return s;
    if (Status s = removeFolder(j.backupDir); !s) return s;
    return RemoveDurably(InstallJournalFile());
}

// After the commit: every target gets its old bytes back from the backup, or goes when it
// did not exist before.
Status undoCommitted(const Journal& j, const InstallLog& log) {
    for (const Entry& e : j.entries) {
        if (e.existed) {
            if (Status s = CopyDurably(e.backup, e.temp, FileMode(e.backup)); !s) return s;
            if (::rename(QFile::encodeName(e.temp).constData(), QFile::encodeName(e.target).constData()) != 0)
                return Status::io(e.target + ": cannot be restored: " + QString::fromLocal8Bit(std::strerror(errno)));
        } else {
            if (Status s = RemoveDurably(e.temp); !s) return s;
            if (::unlink(QFile::encodeName(e.target).constData()) != 0 && errno != ENOENT)
                return Status::io(e.target + ": cannot be removed: " + QString::fromLocal8Bit(std::strerror(errno)));
        }
        log("restored " + e.target);
    }
    if (Status s = syncTargetFolders(j); !s) return s;
    if (Status s = removeFolder(j.backupDir); !s) return s;
    return RemoveDurably(InstallJournalFile());
}

// Puts the new bytes in place: from the copy beside the target, unless an earlier run
// already renamed it (recovering). Fails with the reason when a change cannot be made.
Status rollForward(const Journal& j, const InstallLog& log, bool recovering) {
    int renamed = 0;
    for (const Entry& e : j.entries) {
        if (e.remove) {
            if (::unlink(QFile::encodeName(e.target).constData()) != 0 && errno != ENOENT)
                return Status::io(e.target + ": cannot be removed: " + QString::fromLocal8Bit(std::strerror(errno)));
            log("removed " + e.target);
        } else if (!recovering || exists(e.temp)) {
            if (recovering) {
                const Result<QByteArray> hash = FileSha256(e.temp);
                if (!hash || *hash != e.sha256) return Status::io(e.temp + ": not the bytes that were written");
            }
            if (::rename(QFile::encodeName(e.temp).constData(), QFile::encodeName(e.target).constData()) != 0)
                return Status::io(e.target + ": cannot be replaced: " + QString::fromLocal8Bit(std::strerror(errno)));
            log("installed " + e.target);
        } else {
            const Result<QByteArray> hash = FileSha256(e.target);
            if (!hash || *hash != e.sha256) return Status::io(e.target + ": neither the new file nor its copy is there");
        }
        ++renamed;
        if (!recovering) pausePoint("rename", renamed, log);
    }
    return {};
}

// One install at a time per program folder, across processes: an exclusive lock on the
// folder itself, held from the journal's first write to its removal, so a start never
// recovers an install that another process is still running.
class FolderLock {
public:
    static Result<std::unique_ptr<FolderLock>> take(std::chrono::seconds patience) {
        const QString folder = ProgramFolder();
        const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return Status::io(folder + ": " + QString::fromLocal8Bit(std::strerror(errno)));
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
                ::close(fd);
                return Status::refused("another process is installing an update in " + folder);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return std::unique_ptr<FolderLock>(new FolderLock(fd));
    }
    ~FolderLock() { ::close(fd_); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    explicit FolderLock(int fd) : fd_(fd) {}
    int fd_;
};

// How long a start waits for an install another process is running.
constexpr std::chrono::seconds kRecoveryPatience{60};

}  // namespace

QString InstallJournalFile() { return ProgramFolder() + "update.journal"; }

Status InstallAll(const InstallPlan& plan, const InstallLog& log) {
    const Result<std::unique_ptr<FolderLock>> lock = FolderLock::take(std::chrono::seconds(0));
    if (!lock) return lock.status();
    if (exists(InstallJournalFile()))
        return Status::refused("an interrupted install is still pending (" + InstallJournalFile() +
                               "): start the program once to finish it");
    Journal j;
    j.state = kPreparing;
    j.backupDir = plan.backupDir;
    j.keepBackup = plan.keepBackup;
    j.removeWhenDone = plan.removeWhenDone;
    QSet<QString> targets;
    for (const FileChange& c : plan.changes) {
        if (targets.contains(c.target)) return Status::refused(c.target + ": changed twice in one install");
        targets.insert(c.target);
        Entry e;
        e.target = c.target;
        e.temp = folderOf(c.target) + "/." + QFileInfo(c.target).fileName() + ".new";
        e.backup = plan.backupDir + "/" + c.backupName;
        e.existed = exists(c.target);
        e.remove = c.source.isEmpty();
        j.entries << e;
    }
    if (Status s = writeJournal(j); !s) return s;

    auto abandon = [&](const Status& cause) {
        if (Status undone = undoPrepared(j); !undone) log("the install could not be undone: " + undone.message());
        return cause;
    };
    if (!QDir().mkpath(plan.backupDir)) return abandon(Status::io(plan.backupDir + ": cannot be created"));
    QByteArray created;
    for (const Entry& e : j.entries) {
        if (!e.existed) {
            created += QFileInfo(e.backup).fileName().toUtf8() + '\n';
            continue;
        }
        if (Status s = CopyDurably(e.target, e.backup, FileMode(e.target)); !s)
            return abandon(s.withContext(QStringLiteral("backup: ")));
    }
    if (Status s = WriteDurably(plan.backupDir + "/" + kCreatedListName, created); !s) return abandon(s);
    if (Status s = SyncFolder(folderOf(plan.backupDir)); !s) return abandon(s);

    int copied = 0;
    for (qsizetype i = 0; i < j.entries.size(); ++i) {
        Entry& e = j.entries[i];
        if (e.remove) continue;
        const QString& source = plan.changes[i].source;
        if (Status s = CopyDurably(source, e.temp, FileMode(e.target, source), &e.sha256); !s) return abandon(s);
        pausePoint("copy", ++copied, log);
    }
    // The commit: from here on the next start finishes the install.
    j.state = kCommitted;
    if (Status s = writeJournal(j); !s) return abandon(s);

    if (Status moved = rollForward(j, log, false); !moved) {
        if (Status undone = undoCommitted(j, log); !undone)
            return moved.withContext("undone only in part (" + undone.message() + "; the next start tries again): ");
        return moved;
    }
    return finish(j);
}

Result<QString> RecoverInterruptedInstall(const InstallLog& log) {
    QFile file(InstallJournalFile());
    if (!file.exists()) return QString();
    const Result<std::unique_ptr<FolderLock>> lock = FolderLock::take(kRecoveryPatience);
    if (!lock) return lock.status();
    // The install that held the lock may have finished meanwhile.
    if (!file.exists()) return QString();
    if (!file.open(QIODevice::ReadOnly)) return Status::io(file.fileName() + ": " + file.errorString());
    const Result<Journal> j = parse(file.readAll());
    file.close();
    if (!j) return j.status();
    if (j->state == kPreparing) {
        if (Status s = undoPrepared(*j); !s) return s;
        return QStringLiteral("an install cut short before any file was replaced was undone");
    }
    const Status forward = rollForward(*j, log, true);
    if (forward) {
        if (Status s = finish(*j); !s) return s;
        return QStringLiteral("an install cut short was completed: %1 files in place").arg(j->entries.size());
    }
    log("the install cannot be completed: " + forward.message());
    if (Status s = undoCommitted(*j, log); !s) return s;
    return "an install cut short could not be completed (" + forward.message() + ") and was undone";
}

}  // namespace zldr::update
