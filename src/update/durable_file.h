#pragma once
// File operations whose result survives a crash or a power cut once they return: data
// and folder entries are flushed to the disk (fsync).

#include "base/status.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace zldr::update {

// Flushes a folder's entries (created, renamed and removed names).
[[nodiscard]] Status SyncFolder(const QString& folder);

// Copies from into a new file to (replacing one of that name) with the given mode and
// flushes it. With sha256 set, the copy's SHA-256 comes back there.
[[nodiscard]] Status CopyDurably(const QString& from, const QString& to, mode_t mode, QByteArray* sha256 = nullptr);

// Writes the file whole beside its place, flushes it, renames it into place and flushes
// the folder: a reader sees the old bytes or the new ones, never a part.
[[nodiscard]] Status WriteDurably(const QString& path, const QByteArray& bytes, mode_t mode = 0644);

// Renames and flushes the folder of to.
[[nodiscard]] Status RenameDurably(const QString& from, const QString& to);

// Removes the file (a missing one is fine) and flushes its folder.
[[nodiscard]] Status RemoveDurably(const QString& path);

// SHA-256 of a file's bytes.
[[nodiscard]] Result<QByteArray> FileSha256(const QString& path);

// The permission bits of an existing file, else of fallback, else 0644.
mode_t FileMode(const QString& path, const QString& fallback = QString());

}  // namespace zldr::update
