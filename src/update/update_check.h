#pragma once
// The update check at start: compares, file by file, the version texts on the FTP server
// with the installed ones; when any differ, lists those files and writes the launcher.

#include "base/status.h"
#include "update/ftp_settings.h"
#include "update/installation.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>

namespace zldr::update {

// An unreachable or silent server delays the start by at most this much.
inline constexpr std::chrono::seconds kCheckTimeLimit{30};
// The most the list, a version text, the manifest or its signature may hold.
inline constexpr qint64 kMaxTextDownload = 4 * 1024 * 1024;

// Lines of a text: CR LF, LF and CR all end a line; a final line break adds no line.
QStringList TextLines(const QByteArray& text);
bool SameVersionText(const QByteArray& a, const QByteArray& b);
// A fetched version text calls for an update of the installed one: they differ, unless
// both are dotted numbers and the fetched one is not newer (an update never goes back).
bool VersionCallsForUpdate(const QByteArray& fetched, const QByteArray& installed);

// Program-folder paths of the update.
QString PendingListFile();    // "updateFTP.load"
QString LauncherFile();       // "updateFTP.sh"
QString ProjectListFile();    // "project.file"
QString InstalledVersionFile(const QString& name);  // "ProjectVersion/<name>.ver"
QString FetchedVersionFile(const QString& name);    // "ProjectVersion/Temp/<name>.ver"
QString DownloadFolder();     // "DownloadUpdate/"

// The names of the pending list, one per line.
QStringList ReadPendingList();

// The names an update is pending for, the launcher written; empty when there is none.
// Nothing is logged or shown; an error means the check could not be made (no update).
[[nodiscard]] Result<QStringList> RunStartupUpdateCheck(const Installation& in,
                                                        std::chrono::milliseconds timeLimit = kCheckTimeLimit);

// The launcher: the updater, then the program again with the arguments it had. For the
// systemd service it stops the unit first (so no restart of the old version races the
// update) and starts the unit again at the end.
QStringList LauncherLines(const Installation& in);

// Starts the launcher detached; for the systemd service as a unit of its own, so it
// outlives the service's stop.
[[nodiscard]] Status StartUpdateLauncher(const Installation& in);

}  // namespace zldr::update
