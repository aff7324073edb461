#pragma once
// Whole-file care of the embedded database: the checkpoint on a clean stop and the online
// backup.

#include "base/status.h"

#include <QString>

namespace zldr::db {

// Folds the write-ahead log into the database file and empties it, so that the file alone
// holds every committed change; the sessions kept for reuse on that file are closed
// first. A file that does not exist is left alone; one that replaced the file this
// process opened is refused (the log is not its own).
[[nodiscard]] Status CheckpointDatabaseFile(const QString& file);

// Copies the database file to target with the engine's online backup: a consistent copy
// of what was committed, taken while other connections go on reading and writing. The
// copy is written aside, made to stand alone (no -wal file of its own) and then renamed
// over target.
[[nodiscard]] Status BackupDatabaseFile(const QString& file, const QString& target);

}  // namespace zldr::db
