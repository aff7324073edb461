#pragma once
// Inside the database layer: the embedded database file as the file system sees it, and
// the messages that tell an administrator what is wrong with it and what to do.

#include "base/status.h"
#include "db/session_pool.h"

#include <QString>

namespace zldr::db::detail {

struct FileCheck {
    bool exists = false;
    FileIdentity identity;  // when it exists
    int error = 0;          // errno of the look-up when it does not
};
FileCheck CheckFile(const QString& file);

// Creates the folder of file, with its parents; the reason when that cannot be done.
[[nodiscard]] Status MakeFolderFor(const QString& file);

// The file this process opened is gone from its place (error: errno of the look-up).
QString GoneMessage(const QString& file, int error);
// Another file stands where the one this process opened was.
QString ReplacedMessage(const QString& file);
// Why the engine could not open file: the path, the system's reason and the fix, found
// by looking at the folder and the file; engineMessage and systemError (errno, or 0) are
// the engine's own account.
QString OpenFailureMessage(const QString& file, const QString& engineMessage, int systemError);

}  // namespace zldr::db::detail
