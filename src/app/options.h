#pragma once
// The command line of zldrserver: what it asks for, read once at start.

#include "base/status.h"

#include <QString>
#include <QStringList>

namespace zldr {

struct CommandLine {
    bool install = false;
    bool uninstall = false;
    bool reconfig = false;
    bool headless = false;
    bool help = false;
    bool backup = false;
    bool demoData = false;
    bool checkDatabase = false;
    bool updateTool = false;  // one of the update switches (run by the update code)
    QString home;
    QString unitDir;
    QString user;        // install: the account the service runs as
    QString backupFile;  // --backup FILE
};

// Switches after "/" or "-" (also "--"), letter case ignored; a value follows as the next
// argument or after "=". "install" and "uninstall" count as plain words too, anywhere;
// "reconfig" as the plain first argument; any other plain word is ignored. The update
// switches are taken as the update code reads them ("--apply-update", ...). An unknown
// switch, or one without its value, is refused: a mistyped option must not start a
// server that does something else.
[[nodiscard]] Result<CommandLine> ParseCommandLine(const QStringList& args);

// What --help prints: every switch ParseCommandLine takes.
QString UsageText();

}  // namespace zldr
