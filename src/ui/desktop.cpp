#include "ui/desktop.h"

#include "ui/main_window.h"
#include "ui/main_window_model.h"

#include <QApplication>

namespace zldr::ui {

std::unique_ptr<QCoreApplication> MakeDesktopApplication(int& argc, char** argv) {
    auto app = std::make_unique<QApplication>(argc, argv);
    // The window hides to the tray; closing it must not end the server.
    app->setQuitOnLastWindowClosed(false);
    return app;
}

void MakeMainWindow(MainWindowModel& model) {
    auto* window = new MainWindow(model);
    QObject::connect(&model, &QObject::destroyed, window, [window] { delete window; });
}

}  // namespace zldr::ui
