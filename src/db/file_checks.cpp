/*
 * Looks at the embedded database file and its folder through POSIX calls and turns what it finds
 * into text an administrator can act on. CheckFile gives the file's presence and identity,
 * MakeFolderFor builds the missing folder levels, and the message functions word what went wrong.
 * No state is kept between calls: each answer is the file system's at that moment.
 */
#include "db/file_checks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zldr::db::detail {

namespace {

// strerror answers in the encoding of the process's locale, so the bytes are decoded as local
// 8-bit text.
QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Callers use constData() inside the same expression; the array is a temporary, and a pointer kept
// beyond it would dangle.
QByteArray nativePath(const QString& path) { return QFile::encodeName(path); }

// 0 when the effective user may access path as mode asks, else errno.
int accessError(const QString& path, int mode) {
    // AT_EACCESS tests the effective user and group; without it the real ones would be tested, and
    // these differ in a set-uid process.
    return ::faccessat(AT_FDCWD, nativePath(path).constData(), mode, AT_EACCESS) == 0 ? 0 : errno;
}

const char* const kFolderFix =
    "The folder must be writable for the server's account, not only the file: SQLite keeps "
    "its write-ahead log (the -wal and -shm files) beside the database file.";

}  // namespace

// stat follows symbolic links, so a link to the database counts as the database. Every failure
// gives exists = false, a folder that may not be searched as well as a missing file; error tells
// them apart.
FileCheck CheckFile(const QString& file) {
    FileCheck c;
    struct stat st {};
    if (::stat(nativePath(file).constData(), &st) != 0) {
        c.error = errno;
        return c;
    }
    c.exists = true;
    // An inode number is unique only within its device, so both are needed to recognise a file.
    c.identity = {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
    return c;
}

Status MakeFolderFor(const QString& file) {
    // A relative name is made absolute, so the walk below can start from the root.
    const QString folder = QFileInfo(file).absolutePath();
    // Each missing level in turn, so that a failure names the level and the reason.
    const QStringList parts = folder.split(u'/', Qt::SkipEmptyParts);
    QString path;
    for (const QString& part : parts) {
        // For /srv/data/x.db the loop visits /srv, then /srv/data.
        path += u'/' + part;
        struct stat st {};
        if (::stat(nativePath(path).constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return Status::error(ErrorKind::Connection,
                                     QStringLiteral("Cannot open the database file %1: %2 is not a folder.").arg(file, path));
            continue;
        }
        // EEXIST is accepted because another process may create the level between the stat and
        // this call. The mode 0777 is narrowed by the process's umask.
        if (::mkdir(nativePath(path).constData(), 0777) != 0 && errno != EEXIST)
            return Status::error(ErrorKind::Connection, QStringLiteral("Cannot open the database file %1: the folder %2 "
                                                                       "cannot be created (%3). %4")
                                                            .arg(file, path, systemText(errno), QLatin1String(kFolderFix)));
    }
    return Status::ok();
}

QString GoneMessage(const QString& file, int error) {
    return QStringLiteral("The database file %1 has disappeared since the server opened it (%2). It is not created "
                          "anew while the server runs, so that no document goes into an empty database: put the "
                          "file back, or restart the server to begin with an empty database.")
        .arg(file, systemText(error));
}

QString ReplacedMessage(const QString& file) {
    return QStringLiteral("The database file %1 was replaced by another file since the server opened it. The server "
                          "does not change files while it runs: put the original file back, or restart the server "
                          "to work with the file that is there now.")
        .arg(file);
}

// Goes from the outside in: folder present, a folder at all, writable, then the files in it. The
// first obstacle found ends the search, so the order decides which reason is reported.
QString OpenFailureMessage(const QString& file, const QString& engineMessage, int systemError) {
    // The head is filled in before any tail is joined to it, so a '%1' within a path or engine
    // message is not replaced by a later arg().
    const QString head = QStringLiteral("Cannot open the database file %1 (%2)").arg(file, engineMessage);
    const QString folder = QFileInfo(file).absolutePath();
    struct stat st {};
    if (::stat(nativePath(folder).constData(), &st) != 0)
        return head + QStringLiteral(": the folder %1 is missing (%2).").arg(folder, systemText(errno));
    if (!S_ISDIR(st.st_mode)) return head + QStringLiteral(": %1 is not a folder.").arg(folder);
    // Creating a file in a folder takes both write and search permission on it.
    if (const int e = accessError(folder, W_OK | X_OK))
        return head + QStringLiteral(": the folder %1 is not writable (%2). %3").arg(folder, systemText(e), QLatin1String(kFolderFix));
    if (::stat(nativePath(file).constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return head + QStringLiteral(": it is a folder.");
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const QString path = file + QLatin1String(suffix);
            // The log files need not exist, so a missing one is no reason for the failure.
            if (!QFileInfo::exists(path)) continue;
            if (const int e = accessError(path, R_OK | W_OK))
                return head + QStringLiteral(": %1 is not readable and writable (%2). The database file and its "
                                             "write-ahead log beside it must be readable and writable for the "
                                             "server's account.")
                                  .arg(path, systemText(e));
        }
    }
    // Reached when the look at folder and files explains nothing; then the engine's own errno is
    // the best reason left.
    if (systemError != 0) return head + QStringLiteral(": %1.").arg(systemText(systemError));
    return head + u'.';
}

}  // namespace zldr::db::detail
