#pragma once
// The install and uninstall switches: the systemd unit of this server, then the end of
// the process.

#include "app/startup.h"

#include <QString>

namespace zldr {

// The exit status of the process.
int RunInstall(const CommandLine& cl, const QString& exe);

}  // namespace zldr
