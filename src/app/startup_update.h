#pragma once
// The start-up steps around self-update: the update tools of the command line, the
// service scripts, and the update check with its marker.

#include "app/startup.h"

#include "update/installation.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace zldr {

// This installation as the scripts and the updater see it.
update::Installation CurrentInstallation(const QStringList& args = {}, bool systemdService = false);

// Runs once the paths are known. Returns the exit status when the process ends here: an
// update tool ran, the scripts could not be written, or an update was launched (1).
// Otherwise the start goes on.
std::optional<int> RunUpdateStartSteps(const QStringList& args, const CommandLine& cl);

}  // namespace zldr
