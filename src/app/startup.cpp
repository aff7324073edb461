#include "app/startup.h"
#include "app/startup_update.h"

#include "app/demo_data.h"
#include "app/service_install.h"
#include "app/server_core.h"
#include "db/database.h"
#include "host/connection_params.h"
#include "host/log.h"
#include "host/settings.h"
#include "host/paths.h"
#include "app/service.h"
#include "host/service_name.h"
#include "app/sparky_thread.h"
#include "app/status_page.h"
#include "app/systemd_notify.h"
#include "host/limits.h"
#include "host/systemd_unit.h"
#include "handlers/install.h"
#include "protocol/exchange.h"
#include "schema/worker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace zldr {

namespace {

int g_signalPipe[2] = {-1, -1};
// The service object's stop flag: set by the signal itself, so no exchange starts once the
// stop has begun even while the main thread is still busy with notices.
std::atomic<bool>* g_stopFlag = nullptr;

void onStopSignal(int) {
    if (g_stopFlag) g_stopFlag->store(true);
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
        if (value("home", &cl.home) || value("unit-dir", &cl.unitDir) || value("user", &cl.user)) continue;
        if (value("backup", &cl.backupFile)) {
            cl.backup = true;
            continue;
        }
        // Plain words as the administrator types them: "zldrserver install".
        const QString word = sw.isEmpty() ? a.toLower() : lower;
        if (lower == "headless") cl.headless = true;
        else if (lower == "demo-data") cl.demoData = true;
        else if (lower == "help" || lower == "h" || lower == "?") cl.help = true;
        else if (word == "install") cl.install = true;
        else if (word == "uninstall") cl.uninstall = true;
        else if (lower == "reconfig" || (i == 0 && a.compare("reconfig", Qt::CaseInsensitive) == 0))
            cl.reconfig = true;
    }
    return cl;
}

QString UsageText() {
    return QStringLiteral(
        "Usage: zldrserver [options] [install | uninstall | reconfig]\n"
        "\n"
        "The Zeldar terminal server. Without arguments it serves terminals: as the service when\n"
        "systemd started its installed unit, else in the foreground (a tray icon when there is a\n"
        "display). Settings are read from INI/<name>.ini of the program folder at start.\n"
        "\n"
        "  install          write and enable the systemd unit of this server, then end\n"
        "  uninstall        disable and remove that unit, then end\n"
        "  reconfig         desktop mode even when the service is installed\n"
        "  --home DIR       program folder (default: the executable's folder)\n"
        "  --headless       no window and no tray icon\n"
        "  --unit-dir DIR   where install and uninstall put the unit; systemctl is not called\n"
        "  --user NAME      install: the account the service runs as (default: the owner of\n"
        "                   the program folder)\n"
        "  --backup FILE    copy the embedded database to FILE (safe while the server runs),\n"
        "                   then end\n"
        "  --demo-data      fill an empty embedded database with a small demo shop, then end\n"
        "  --help           this text\n"
        "\n"
        "Switches may also be written with one \"-\" or with \"/\".\n");
}

namespace {

void printError(const QString& text) { std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData()); }

// The database of the settings, for the switches that work on the embedded file alone.
db::ConnectionInfo SettingsDatabase() {
    ConnectionParameters p;
    p.database = ReadMainSetting("DATABASE", "TSD_DEPOT");
    return BuildConnectionInfo(p);
}

// --backup FILE: the embedded database, copied while the server may be running.
int RunBackup(const QString& target) {
    if (target.isEmpty()) {
        printError("--backup needs the name of the file to write");
        return 2;
    }
    const db::ConnectionInfo info = SettingsDatabase();
    if (info.engine != db::Engine::Sqlite) {
        printError("the database is on SQL Server: back it up there (BACKUP DATABASE)");
        return 1;
    }
    if (const Status backup = db::BackupDatabaseFile(info.sqliteFile, target); !backup.isOk()) {
        printError("backup failed: " + backup.message());
        return 1;
    }
    std::printf("%s copied to %s\n", info.sqliteFile.toLocal8Bit().constData(),
                QFileInfo(target).absoluteFilePath().toLocal8Bit().constData());
    return 0;
}

int RunDemoData() {
    const db::ConnectionInfo info = SettingsDatabase();
    const DemoDataResult r = FillDemoData(info);
    if (!r.error.isEmpty()) {
        printError("no demo data: " + r.error);
        return 1;
    }
    std::printf("demo shop written to %s: %s\n", info.sqliteFile.toLocal8Bit().constData(),
                r.summary.toLocal8Bit().constData());
    return 0;
}

// A clean stop leaves the embedded database whole in its one file, so a copy of it is
// complete.
void CheckpointEmbeddedDatabase(ServerCore& core) {
    const auto info = CurrentConnection();
    if (!info || info->engine != db::Engine::Sqlite) return;
    if (const Status checkpoint = db::CheckpointDatabaseFile(info->sqliteFile); !checkpoint.isOk())
        core.logMessage("Журнал базы данных не перенесён в файл " + info->sqliteFile + ": " + checkpoint.message());
}

// An embedded database that cannot be opened is named on the console once, at start; the
// schema worker's failed cycles log the same text.
void ReportUnopenableDatabase() {
    const auto info = CurrentConnection();
    if (!info || info->engine != db::Engine::Sqlite) return;
    if (const Status open = db::ProbeConnection(*info); !open.isOk()) printError(BaseName() + ": " + open.message());
}

}  // namespace

int RunServer(int argc, char** argv, const DesktopHooks& hooks) {
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    const CommandLine cl = ParseCommandLine(args);
    if (cl.help) {
        std::fputs(UsageText().toLocal8Bit().constData(), stdout);
        return 0;
    }

    const QString exe = executablePath();
    const QString home = cl.home.isEmpty() ? QFileInfo(exe).absolutePath()
                                           : QDir(cl.home).absolutePath();
    InitPaths(home, QFileInfo(exe).fileName());
    if (cl.backup) return RunBackup(cl.backupFile);
    if (cl.demoData) return RunDemoData();

    if (const auto status = RunUpdateStartSteps(args, cl)) return *status;

    const QDateTime start = QDateTime::currentDateTime();
    DeleteOldLogs(LogFolder(), start);
    TheLog().setFolder(LogFolder());
    TheLog().SetLogFile(start);
    // Lines that cannot reach the log file (a read-only program folder) are not lost.
    TheLog().setFallback(stderr);
    QDir().mkpath(ProgramFolder() + "INI");
    QDir().mkpath(ProgramFolder() + "LOG");

    if (cl.install || cl.uninstall) return RunInstall(cl, exe);
    const UnitLocation units = ResolveUnitLocation(cl.unitDir);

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

    auto service = std::make_unique<TServiceZLDRServer>();
    // The greeting on accept; the command gets a thread once the terminal has sent it.
    service->TCPServer.setGreeting(
        [state = service->exchangeState()](TerminalConnection& c) { return TCPServerGreet(c, state); });
    ServerState exchange = service->exchangeState();
    exchange.commands = BuiltInCommands();
    service->TCPServer.setExecute([exchange](TerminalConnection& c) { TCPServerExecuteCommand(c, exchange); });

    auto* core = new ServerCore(*service, mode == RunMode::Service);
    if (mode == RunMode::Desktop && hooks.makeWindow) hooks.makeWindow(*core);
    new SystemdNotifier(*core, *service, core);
    std::unique_ptr<StatusPage> statusPage =
        OpenStatusPageFromSettings(*service, core->createdAt(), core->versionText(), core->databaseStateText());
    if (statusPage)
        QObject::connect(core, &ServerCore::databaseStateShown, core,
                         [page = statusPage.get(), core](bool) { page->setDatabaseState(core->databaseStateText()); });

    // SIGTERM (the service's stop event) and SIGINT run "Закрыть сервер" on this thread.
    std::unique_ptr<TSparkyThread> sparky;
    if (mode == RunMode::Service) sparky = std::make_unique<TSparkyThread>();
    g_stopFlag = &service->stopFlag;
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

    ReportUnopenableDatabase();
    schema::StartSchemaWorker();

    app->exec();

    statusPage.reset();
    CheckpointEmbeddedDatabase(*core);
    delete core;  // "ZELDAR service ЗАКРЫТ"
    sparky.reset();
    // The schema worker has no stop request and may sit in a statement; the process
    // ends here without unwinding what it may still use.
    std::fflush(nullptr);
    ::_exit(0);
}

}  // namespace zldr
