#include "app/startup.h"
#include "app/startup_update.h"

#include "app/fm_main.h"
#include "host/log.h"
#include "host/paths.h"
#include "app/service.h"
#include "host/service_name.h"
#include "app/sparky_thread.h"
#include "host/limits.h"
#include "host/systemd_unit.h"
#include "handlers/install.h"
#include "protocol/exchange.h"
#include "schema/worker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace zldr {

namespace {

int g_signalPipe[2] = {-1, -1};

void onStopSignal(int) {
    const char c = 1;
    [[maybe_unused]] auto n = ::write(g_signalPipe[1], &c, 1);
}

QString executablePath() {
    const QFileInfo self("/proc/self/exe");
    return self.exists() ? self.canonicalFilePath() : QString();
}

bool hasDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

}  // namespace

CommandLine ParseCommandLine(const QStringList& args) {
    CommandLine cl;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        QString sw;
        if (a.startsWith("--")) sw = a.mid(2);
        else if (a.startsWith('-') || a.startsWith('/')) sw = a.mid(1);
        const QString lower = sw.toLower();
        auto value = [&](const QString& name, QString* out) {
            if (lower == name) {
                if (i + 1 < args.size()) *out = args[++i];
                return true;
            }
            if (lower.startsWith(name + "=")) {
                *out = sw.mid(name.size() + 1);
                return true;
            }
            return false;
        };
        if (value("home", &cl.home) || value("unit-dir", &cl.unitDir)) continue;
        if (lower == "headless") cl.headless = true;
        else if (lower == "install") cl.install = true;
        else if (lower == "uninstall") cl.uninstall = true;
        else if (lower == "reconfig" || (i == 0 && a.compare("reconfig", Qt::CaseInsensitive) == 0))
            cl.reconfig = true;
    }
    return cl;
}

int RunServer(int argc, char** argv, const DesktopHooks& hooks) {
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    const CommandLine cl = ParseCommandLine(args);

    const QString exe = executablePath();
    const QString home = cl.home.isEmpty() ? QFileInfo(exe).absolutePath()
                                           : QDir(cl.home).absolutePath();
    InitPaths(home, QFileInfo(exe).fileName());

    if (const auto status = RunUpdateStartSteps(args, cl)) return *status;

    const QDateTime start = QDateTime::currentDateTime();
    DeleteOldLogs(LogFolder(), start);
    TheLog().setFolder(LogFolder());
    TheLog().SetLogFile(start);
    QDir().mkpath(ProgramFolder() + "INI");
    QDir().mkpath(ProgramFolder() + "LOG");

    const UnitLocation units = ResolveUnitLocation(cl.unitDir);
    if (cl.install || cl.uninstall) {
        const QString name = ServiceName();
        const QString error = cl.install ? InstallUnit(units, name, exe, ProgramFolder())
                                         : UninstallUnit(units, name);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
            return 1;
        }
        std::printf("%s %s\n", cl.install ? "installed" : "removed",
                    UnitNameFor(name).toLocal8Bit().constData());
        return 0;
    }

    RunMode mode = RunMode::Desktop;
    if (!cl.reconfig && UnitInstalled(units, ServiceName()) &&
        !qEnvironmentVariableIsEmpty("INVOCATION_ID"))
        mode = RunMode::Service;
    else if (cl.headless || !hasDisplay() || !hooks.makeApplication)
        mode = RunMode::HeadlessDesktop;

    std::unique_ptr<QCoreApplication> app;
    if (mode == RunMode::Desktop) app = hooks.makeApplication(argc, argv);
    else app = std::make_unique<QCoreApplication>(argc, argv);
    app->setApplicationName("Zeldar service " + QStringLiteral(ZLDR_VERSION));

    // Hundreds of terminals, each with a socket and a database connection of its own.
    RaiseOpenFileLimit();
    InstallBuiltInHandlers();

    auto service = std::make_unique<TServiceZLDRServer>();
    // The greeting on accept; the command gets a thread once the terminal has sent it.
    service->TCPServer.setGreeting(
        [state = service->exchangeState()](TerminalConnection& c) { return TCPServerGreet(c, state); });
    service->TCPServer.setExecute(
        [state = service->exchangeState()](TerminalConnection& c) { TCPServerExecuteCommand(c, state); });

    auto* core = new TfmMain(*service, mode == RunMode::Service);
    if (mode == RunMode::Desktop && hooks.makeWindow) hooks.makeWindow(*core);

    // SIGTERM (the service's stop event) and SIGINT run "Закрыть сервер" on this thread.
    std::unique_ptr<TSparkyThread> sparky;
    if (mode == RunMode::Service) sparky = std::make_unique<TSparkyThread>();
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) == 0) {
        struct sigaction sa {};
        sa.sa_handler = onStopSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
    QSocketNotifier stopNotifier(g_signalPipe[0], QSocketNotifier::Read);
    bool stopping = false;
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, core, [&] {
        char buf[16];
        [[maybe_unused]] auto n = ::read(g_signalPipe[0], buf, sizeof buf);
        if (stopping) return;
        stopping = true;
        if (sparky) sparky->terminate();
        core->closeServer();
    });

    schema::StartSchemaWorker();

    app->exec();

    delete core;  // "ZELDAR service ЗАКРЫТ"
    sparky.reset();
    // The schema worker has no stop request and may sit in a statement; the process
    // ends here without unwinding what it may still use.
    std::fflush(nullptr);
    ::_exit(0);
}

}  // namespace zldr
