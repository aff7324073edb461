/*
 * Passes the desktop parts, application and window, to the server's start as hooks and returns its
 * result as exit status.
 */
#include "app/main_window_adapter.h"
#include "app/server_core.h"
#include "app/startup.h"
#include "ui/desktop.h"

int main(int argc, char** argv) {
    zldr::DesktopHooks hooks;
    hooks.makeApplication = &zldr::ui::MakeDesktopApplication;
    hooks.makeWindow = [](zldr::ServerCore& core) { zldr::ui::MakeMainWindow(*new zldr::MainWindowAdapter(core)); };
    return zldr::RunServer(argc, argv, hooks);
}
