#pragma once
// Which way the process serves terminals, decided once at start.

namespace zldr {

enum class RunMode { Service, Desktop, HeadlessDesktop };

// What the decision depends on.
struct RunModeFacts {
    bool reconfig = false;          // "reconfig" on the command line
    bool headless = false;          // "--headless"
    bool unitInstalled = false;     // the systemd unit of this server's service name exists
    bool startedBySystemd = false;  // INVOCATION_ID is set
    bool display = false;           // DISPLAY or WAYLAND_DISPLAY is set
    bool desktopAvailable = false;  // the widget part is linked in
};

// The service when systemd started the installed unit (unless "reconfig"); else desktop
// mode when a display and the widget part are there and "--headless" is not given; else
// headless desktop mode.
RunMode ChooseRunMode(const RunModeFacts& facts);

// The facts of this process; the unit is looked for where unitDir (or the default) says.
struct CommandLine;
RunModeFacts CurrentRunModeFacts(const CommandLine& cl, bool desktopAvailable);

}  // namespace zldr
