#pragma once
// Desktop mode's widget side: the application object that windows and the tray need.

#include <QCoreApplication>

#include <memory>

namespace zldr::ui {

std::unique_ptr<QCoreApplication> MakeDesktopApplication(int& argc, char** argv);

}  // namespace zldr::ui
