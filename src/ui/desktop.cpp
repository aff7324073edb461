#include "ui/desktop.h"

#include <QApplication>

namespace zldr::ui {

std::unique_ptr<QCoreApplication> MakeDesktopApplication(int& argc, char** argv) {
    auto app = std::make_unique<QApplication>(argc, argv);
    // The window hides to the tray; closing it must not end the server.
    app->setQuitOnLastWindowClosed(false);
    return app;
}

}  // namespace zldr::ui
