#include "app/startup.h"
#include "ui/desktop.h"

int main(int argc, char** argv) {
    zldr::DesktopHooks hooks;
    hooks.makeApplication = &zldr::ui::MakeDesktopApplication;
    return zldr::RunServer(argc, argv, hooks);
}
