#pragma once
// The update check at start: compares, file by file, the version texts on the FTP server
// with the installed ones; when any differ, lists those files and writes the launcher.

#include "update/ftp_settings.h"
#include "update/installation.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>

namespace zldr::update {

// An unreachable or silent server delays the start by at most this much.
inline constexpr std::chrono::seconds kCheckTimeLimit{30};

// Lines of a text: CR LF, LF and CR all end a line; a final line break adds no line.
QStringList TextLines(const QByteArray& text);
bool SameVersionText(const QByteArray& a, const QByteArray& b);

// Program-folder paths of the update.
QString PendingListFile();    // "updateFTP.load"
QString LauncherFile();       // "updateFTP.sh"
QString ProjectListFile();    // "project.file"
QString InstalledVersionFile(const QString& name);  // "ProjectVersion/<name>.ver"
QString FetchedVersionFile(const QString& name);    // "ProjectVersion/Temp/<name>.ver"
QString DownloadFolder();     // "DownloadUpdate/"

// The names of the pending list, one per line.
QStringList ReadPendingList();

// True when an update is pending and the launcher has been written. Any failure of the
// check returns false; nothing is logged or shown.
bool RunStartupUpdateCheck(const Installation& in, std::chrono::milliseconds timeLimit = kCheckTimeLimit);

// The launcher: the updater, then the program again with the arguments it had. For the
// systemd service it stops the unit first (so no restart of the old version races the
// update) and starts the unit again at the end.
QStringList LauncherLines(const Installation& in);

// Starts the launcher detached; for the systemd service as a unit of its own, so it
// outlives the service's stop. False when it could not be started.
bool StartUpdateLauncher(const Installation& in);

}  // namespace zldr::update
