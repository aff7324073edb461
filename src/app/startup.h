#pragma once
// The program's entry: the command line, the program folder, the tools that end at once,
// the update steps, the settings check, then the server in its run mode.

#include "app/options.h"
#include "app/run_mode.h"
#include "app/server.h"

namespace zldr {

// The process's exit status: 0 after a normal stop, 1 when an update was launched, 2 when
// the command line or the settings were refused (or the scripts could not be written).
int RunServer(int argc, char** argv, const DesktopHooks& hooks = {});

}  // namespace zldr
