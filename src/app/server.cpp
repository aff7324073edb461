#include "app/server.h"

#include "app/server_core.h"
#include "app/service.h"
#include "app/sparky_thread.h"
#include "app/status_page.h"
#include "app/stop_signals.h"
#include "app/systemd_notify.h"
#include "db/database.h"
#include "handlers/install.h"
#include "host/connection_params.h"
#include "host/limits.h"
#include "host/log_settings.h"
#include "host/paths.h"
#include "host/settings.h"
#include "protocol/exchange.h"
#include "schema/worker.h"

#include <QDir>

#include <cstdio>

namespace zldr {

Server::Server(const QDateTime& startedAt)
    : startedAt_(startedAt), logInstallation_(log_), sessionPoolInstallation_(sessionPool_) {
    DeleteOldLogs(LogFolder(), startedAt);
    log_.setFolder(LogFolder());
    log_.SetLogFile(startedAt);
    // Lines that cannot reach the log file (a read-only program folder) are not lost.
    log_.setFallback(stderr);
    QDir().mkpath(ProgramFolder() + "INI");
    QDir().mkpath(ProgramFolder() + "LOG");
    ConfigureLogFromSettings(log_);
}

Server::~Server() { stop(); }

int Server::serve(RunMode mode, const DesktopHooks& hooks, int& argc, char** argv) {
    if (mode == RunMode::Desktop && hooks.makeApplication) application_ = hooks.makeApplication(argc, argv);
    else application_ = std::make_unique<QCoreApplication>(argc, argv);
    application_->setApplicationName("Zeldar service " + QStringLiteral(ZLDR_VERSION));
    build(mode, hooks);
    application_->exec();
    stop();
    return 0;
}

void Server::build(RunMode mode, const DesktopHooks& hooks) {
    // Hundreds of terminals, each with a socket and a database connection of its own.
    RaiseOpenFileLimit();

    service_ = std::make_unique<TServiceZLDRServer>();
    // The greeting on accept; the command gets a thread once the terminal has sent it.
    // Exchanges that the stop flag ends are logged as cut, like those the switch-off closes.
    service_->TCPServer.setStopFlag(&service_->stopFlag);
    service_->TCPServer.setGreeting(
        [state = service_->exchangeState()](TerminalConnection& c) { return TCPServerGreet(c, state); });
    ServerState exchange = service_->exchangeState();
    exchange.commands = BuiltInCommands();
    service_->TCPServer.setExecute([exchange](TerminalConnection& c) { TCPServerExecuteCommand(c, exchange); });

    core_ = std::make_unique<ServerCore>(*service_, mode == RunMode::Service);
    if (mode == RunMode::Desktop && hooks.makeWindow) hooks.makeWindow(*core_);
    notifier_ = std::make_unique<SystemdNotifier>(*core_, *service_);

    // The core has built the connection pair from the settings; the worker takes it once.
    if (const auto info = CurrentConnection()) {
        // An embedded database that cannot be opened is named on the console once; the
        // worker's failed cycles log the same text.
        if (info->engine == db::Engine::Sqlite)
            if (const Status open = db::ProbeConnection(*info); !open.isOk())
                std::fprintf(stderr, "%s: %s\n", BaseName().toLocal8Bit().constData(),
                             open.message().toLocal8Bit().constData());
        worker_ = std::make_unique<schema::WorkerThread>(*info);
        QObject::connect(core_.get(), &ServerCore::stopping, core_.get(), [this] {
            if (worker_) worker_->requestStop();
        });
    }

    QString graceProblem;
    stopGrace_ = StopGraceFromSetting(ReadMainSetting(kStopGraceKey), &graceProblem);
    if (!graceProblem.isEmpty()) core_->logMessage("Ошибка настроек: " + graceProblem);

    statusPage_ = OpenStatusPageFromSettings({*service_, log_.record(), worker_.get(), &stopRequested_},
                                             core_->createdAt(), core_->versionText(), core_->databaseStateText());
    // The state may still change while the stop waits for the worker, the page gone.
    QObject::connect(core_.get(), &ServerCore::databaseStateShown, core_.get(), [this](bool) {
        if (statusPage_) statusPage_->setDatabaseState(core_->databaseStateText());
    });

    if (mode == RunMode::Service) sparky_ = std::make_unique<TSparkyThread>();

    // SIGTERM (the service's stop event) and SIGINT run "Закрыть сервер" on this thread,
    // after the grace of a balanced site; a second signal ends the grace at once.
    signals_ = std::make_unique<StopSignals>(service_->stopFlag, stopRequested_, stopGrace_ > 0);
    QObject::connect(signals_.get(), &StopSignals::stopRequested, signals_.get(), [this] {
        if (sparky_) sparky_->terminate();
        if (core_ && !core_->closingForGood()) core_->beginStop(stopGrace_);
    });
    QObject::connect(signals_.get(), &StopSignals::stopNowRequested, signals_.get(), [this] {
        if (core_ && !core_->closingForGood()) core_->closeServer();
    });
}

void Server::stop() {
    if (!core_) return;
    // 1. Done already when the loop ended the usual way.
    if (!core_->closingForGood()) core_->closeServer();
    // 2.
    statusPage_.reset();
    // 3.
    if (worker_) worker_->join([] { QCoreApplication::processEvents(); });
    worker_.reset();
    // 4.
    sparky_.reset();
    // 5. A clean stop leaves the embedded database whole in its one file, so a copy of
    // it is complete.
    if (const auto info = CurrentConnection(); info && info->engine == db::Engine::Sqlite) {
        if (const Status checkpoint = db::CheckpointDatabaseFile(info->sqliteFile); !checkpoint.isOk())
            core_->logMessage("Журнал базы данных не перенесён в файл " + info->sqliteFile + ": " +
                              checkpoint.message());
    }
    // 6.
    notifier_.reset();
    core_.reset();
    // 7. The application and the log go with the object.
    signals_.reset();
    service_.reset();
}

}  // namespace zldr
