#pragma once
// Desktop mode's widget side: the application object that windows and the tray need, and
// the configuration window over the main-window core.

#include <QCoreApplication>

#include <memory>

namespace zldr::ui {

class MainWindowModel;

std::unique_ptr<QCoreApplication> MakeDesktopApplication(int& argc, char** argv);

// The window and its tray icon, hidden until shown from the tray (shown at once when there
// is no tray); it goes with the model.
void MakeMainWindow(MainWindowModel& model);

}  // namespace zldr::ui
