#pragma once
// The program's entry: paths, log, run mode, the long-lived objects, the message loop.

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace zldr {

class ServerCore;

struct CommandLine {
    bool install = false;
    bool uninstall = false;
    bool reconfig = false;
    bool headless = false;
    bool help = false;
    bool backup = false;
    bool demoData = false;
    QString home;
    QString unitDir;
    QString user;        // install: the account the service runs as
    QString backupFile;  // --backup FILE
};

// Switches after "/" or "-" (also "--"), letter case ignored. "install" and "uninstall"
// count as plain words too, anywhere; "reconfig" as the plain first argument. "--home DIR",
// "--unit-dir DIR", "--user NAME", "--backup FILE", "--demo-data", "--headless" and "--help" are ours.
// Anything else is ignored.
CommandLine ParseCommandLine(const QStringList& args);

// What --help prints.
QString UsageText();

enum class RunMode { Service, Desktop, HeadlessDesktop };

// What the widget part adds in desktop mode; absent, every mode runs without windows.
struct DesktopHooks {
    std::function<std::unique_ptr<QCoreApplication>(int& argc, char** argv)> makeApplication;
    std::function<void(ServerCore& core)> makeWindow;
};

int RunServer(int argc, char** argv, const DesktopHooks& hooks = {});

}  // namespace zldr
