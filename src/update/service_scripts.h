#pragma once
// The service control scripts an administrator runs from the program folder, and the
// version file beside them. The program writes them; it never runs them itself.

#include "base/status.h"
#include "update/ftp_settings.h"
#include "update/installation.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace zldr::update {

struct ScriptFile {
    QString name;
    QStringList lines;
};

// The /bin/sh scripts, in writing order: start, install, uninstall, restart, the update
// files (only when the FTP settings are complete), stop.
QList<ScriptFile> RenderShellScripts(const Installation& in, const FtpSettings& ftp);

// The same set as Windows batch files with the FTP client's command script, for an
// installation that runs them on Windows. programFolder ends in a backslash there.
QList<ScriptFile> RenderBatchScripts(const QString& serviceName, const QString& programFolder,
                                     const QString& executableFileName, const QString& version,
                                     const FtpSettings& ftp);

// The version file's path: program folder + executable file name + ".ver".
QString VersionFile();

// Writes the version file, then every shell script (LF, mode 0755). The update files are
// left as they are while the FTP settings are incomplete. Stops at the first file that
// cannot be written, with its error.
[[nodiscard]] Status RefreshServiceScripts(const Installation& in);

}  // namespace zldr::update
