#pragma once
// What the scripts, the launcher and the updater need to know about this installation.

#include "base/status.h"

#include <QString>
#include <QStringList>

namespace zldr::update {

struct Installation {
    QString serviceName;          // at the time of writing
    QString executable;           // full path of the running executable
    QString version;              // version text
    QStringList arguments;        // the command line it was started with
    bool systemdService = false;  // started by systemd as the installed service
};

// Full path of the running executable (/proc/self/exe).
QString RunningExecutable();

// The executable as a shell word, followed by "--home <program folder>" when the program
// folder is not the executable's own folder.
QString ProgramCommand(const Installation& in);

// One word for /bin/sh: left bare when it holds only safe characters, else single-quoted.
QString ShellWord(const QString& text);

// A name from the update list may name a file of the program folder only.
bool PlainFileName(const QString& name);

// Where an update file of that name goes: the executable's own name to the executable's
// path, everything else into the program folder.
QString UpdateTarget(const Installation& in, const QString& name);

// Writes a text file whole, replacing it only once written; mode given as octal bits.
[[nodiscard]] Status WriteTextFile(const QString& path, const QByteArray& bytes, int mode = 0644);

}  // namespace zldr::update
