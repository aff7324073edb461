#pragma once
// Installs a set of file changes all together or not at all, across a crash, a kill or a
// power cut. An install journal ("update.journal" in the program folder), flushed to the
// disk before anything is touched, says what is under way:
//   preparing  the replaced files are copied to the backup and every new file is written
//              beside its target as ".<name>.new";
//   committed  all of that is on the disk; the new files are being renamed into place.
// The next start finishes a committed install (rolls forward) and undoes any other: the
// ".new" files and the backup begun are removed. A committed install that cannot be
// finished (a new file missing or changed) is undone from the backup instead. One install
// runs at a time per program folder: it holds a lock on the folder, and a start waits for
// a running one rather than recover it.

#include "base/status.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace zldr::update {

struct FileChange {
    QString target;      // full path
    QString source;      // the new bytes; empty: the target is removed
    QString backupName;  // the target's name in the backup folder
};

struct InstallPlan {
    QList<FileChange> changes;
    // A new folder: the files the changes replace, and the list of the backup names of
    // targets that did not exist before (kCreatedListName).
    QString backupDir;
    // False: the backup is removed once the changes are in (a rollback's own undo copy).
    bool keepBackup = true;
    // Folders removed once the changes are in.
    QStringList removeWhenDone;
};

// Where the install writes what it does, one line per call.
using InstallLog = std::function<void(const QString&)>;

inline constexpr char kCreatedListName[] = ".created";

QString InstallJournalFile();

// Refused while a journal of an earlier install is still there.
[[nodiscard]] Status InstallAll(const InstallPlan& plan, const InstallLog& log);

// At start, before anything reads the program folder: finishes or undoes the install a
// journal shows. Returns what was done, empty when there was no journal. On an error the
// journal stays for the next start.
[[nodiscard]] Result<QString> RecoverInterruptedInstall(const InstallLog& log);

}  // namespace zldr::update
