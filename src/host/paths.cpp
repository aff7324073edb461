#include "host/paths.h"

namespace zldr {

namespace {
// Written once by start-up before any other thread exists.
QString g_folder;
QString g_exe;
}  // namespace

void InitPaths(const QString& programFolder, const QString& executableFileName) {
    g_folder = programFolder;
    if (!g_folder.endsWith('/')) g_folder += '/';
    g_exe = executableFileName;
}

QString BaseNameOf(const QString& executableFileName) {
    // The name without its extension, when it has one: Linux executables usually have none.
    const int dot = executableFileName.lastIndexOf('.');
    return dot > 0 ? executableFileName.left(dot) : executableFileName;
}

QString ProgramFolder() { return g_folder; }
QString ExecutableFileName() { return g_exe; }
QString BaseName() { return BaseNameOf(g_exe); }
QString SettingsFile() { return g_folder + "INI/" + BaseName() + ".ini"; }
QString LogFolder() { return g_folder + "LOG/"; }
QString FtpSettingsFile() { return g_folder + "INI/updateFTP.ini"; }
QString UpdateMarkerFile() { return g_folder + "updateFTP.txt"; }

}  // namespace zldr
