#pragma once
// Where the program lives: every file path is relative to the program folder.

#include <QString>

namespace zldr {

// Sets the program folder and the executable's file name; called once by start-up.
void InitPaths(const QString& programFolder, const QString& executableFileName);

QString ProgramFolder();        // with a trailing '/'
QString ExecutableFileName();   // e.g. "zldrserver"
QString BaseName();             // file name without its extension, if it has one
QString SettingsFile();         // ProgramFolder + "INI/" + BaseName + ".ini"
QString LogFolder();            // ProgramFolder + "LOG/"
QString FtpSettingsFile();      // ProgramFolder + "INI/updateFTP.ini"
QString UpdateMarkerFile();     // ProgramFolder + "updateFTP.txt"

// The base name rule alone, for tests.
QString BaseNameOf(const QString& executableFileName);

}  // namespace zldr
