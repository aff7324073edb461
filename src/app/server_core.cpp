/*
 * Opens the listener, shows the database state and closes the server, all on the main thread. The
 * constructor reads the settings and publishes the connection parameters; a timer then tries to
 * open the listener, and in service mode a second timer repeats a failed try. Notices arrive
 * through the sink installed here and switch the shared databaseAvailable flag. A stop enters
 * through beginStop, which lets terminals drain first, or directly through closeServer, which sets
 * the stop flag, switches the listener off and ends the message loop.
 */
#include "app/server_core.h"
#include "app/listener_settings.h"
#include "app/startup_update.h"
#include "update/service_scripts.h"

#include "host/log.h"
#include "host/notices.h"
#include "host/protect.h"
#include "app/service.h"
#include "host/settings.h"
#include "host/limits.h"
#include "host/paths.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace zldr {

ServerCore::ServerCore(TServiceZLDRServer& service, bool runningAsService, QObject* parent)
    : QObject(parent), service_(service), runningAsService_(runningAsService) {
    logMessage("ZELDAR service СОЗДАН");
    InstallNoticeSink(this);

    portText_ = ReadMainSetting("PORT", "6001");
    if (const int port = ListenerPortFromSetting(portText_)) service_.TCPServer.setPort(port);
    ConfigureListenerFromSettings(service_.TCPServer, [this](const QString& t) { logMessage(t); });

    params_.user = ReadMainSetting("USER", "SA");
    // Fills params_.password, so it has to come before the parameters are handed on below.
    readPassword();
    params_.database = ReadMainSetting("DATABASE", "TSD_DEPOT");
    params_.host = ReadMainSetting("HOST", kDefaultHost);
    stateText_ = "Сервер БД " + params_.host + " НЕ ДОСТУПЕН";
    // The start refuses an unknown DRIVER before this; a core made without that check
    // leaves terminals without a database rather than on another one.
    if (const Result<db::Engine> engine = DriverSetting(); engine) SetConnectionParameters(params_);
    else logMessage("Ошибка настроек: " + engine.message());

    createdAt_ = QDateTime::currentDateTime();
    autoOpenPort_ = ReadMainSetting("chAutoOpenPort", "0") == "1";

    // Only the interval is set here; the timer starts when a service fails to open its port.
    listenerRetry_.setInterval(kListenerRetryMs);
    connect(&listenerRetry_, &QTimer::timeout, this, &ServerCore::retryListener);

    // Fires only once events are processed, so parts built after the core can still connect to its
    // signals before the first one about the listener is sent.
    QTimer::singleShot(250, this, [this] {
        QCoreApplication::processEvents();
        listenerOpenNotice();
    });
}

// Gives 0 for everything that is not a port from 1 to 65535: " 6001 " gives 6001, while "0", "-1",
// "65536" and "abc" give 0. Callers use 0 as "no port".
int ListenerPortFromSetting(const QString& text) {
    bool isInt = false;
    const int port = text.trimmed().toInt(&isInt);
    return isInt && port > 0 && port < 65536 ? port : 0;
}

// Names the setting that keeps the listener closed as it would stand in the file, e.g. "PORT=abc",
// and is empty when neither setting does. PORT is looked at first. A missing chAutoOpenPort is
// reported with its default, "chAutoOpenPort=0".
QString ListenerBlockingSetting() {
    const QString port = ReadMainSetting("PORT", "6001");
    if (ListenerPortFromSetting(port) == 0) return "PORT=" + port;
    const QString autoOpen = ReadMainSetting("chAutoOpenPort", "0");
    if (autoOpen != "1") return "chAutoOpenPort=" + autoOpen;
    return {};
}

void ServerCore::readPassword() {
    const QString stored = ReadMainSetting("PASSWORD", QString());
    bool ok = true;
    params_.password = UnprotectSecret(stored, &ok);
    // Protected on another machine or damaged: say so, since the login will fail.
    if (!ok) logMessage("Пароль в настройках не может быть расшифрован на этом компьютере");
    // An empty password needs no protection, and a protected one must not be protected a second
    // time.
    if (stored.isEmpty() || IsProtected(stored)) return;
    // Typed in by hand: it does not stay in the file in clear. A plain value still reads
    // as the password itself, so nothing that reads the file is broken.
    QString problem;
    // A failure here costs only the rewriting of the file: params_.password is already filled and
    // the start goes on.
    try {
        if (const Status written = WriteMainSetting("PASSWORD", ProtectSecret(stored)); !written)
            problem = written.message();
    } catch (const std::exception& e) {
        // The machine key cannot be made or read.
        problem = ErrorMessage(e);
    }
    logMessage(problem.isEmpty() ? QStringLiteral("Пароль в настройках сохранён в защищённом виде")
                                 : "Пароль в настройках не удалось сохранить в защищённом виде: " + problem);
}

ServerCore::~ServerCore() {
    // Taken away first, so that no notice is sent to an object that is being destroyed.
    InstallNoticeSink(nullptr);
    logMessage("ZELDAR service ЗАКРЫТ");
}

void ServerCore::writeLog(const QStringList& texts) { writeLines(texts, LogLineKind::Ordinary); }

void ServerCore::writeLines(const QStringList& texts, LogLineKind kind) {
    mainThread_.checkThread("ServerCore::writeLines");
    TheLog().writeBatch(texts, kind);
}

void ServerCore::databaseState(const QString& state) { databaseStateNotice(state); }

QString ServerCore::versionText() const { return QStringLiteral(ZLDR_VERSION); }

void ServerCore::logMessage(const QString& text) {
    mainThread_.checkThread("ServerCore::logMessage");
    TheLog().write(text);
}

// Makes the first try to open the port and ends in one of three ways, each with its own signal:
// notListening when the settings forbid it, listenerError when opening fails, listening when it is
// open.
void ServerCore::listenerOpenNotice() {
    mainThread_.checkThread("ServerCore::listenerOpenNotice");
    // Read by people at a console: why nothing listens goes to standard error.
    auto note = [](const QString& text) { std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData()); };
    // The line keeps its text at the start, so readers that look for it still find it;
    // the reason stands after it.
    auto notOpen = [this](const QString& reason) {
        logMessage(QStringLiteral("TCPServer ZELDAR service НЕ ОТКРЫТ") + kNotOpenReasonSeparator + reason);
    };
    if (service_.TCPServer.port() == 0 || !autoOpenPort_) {
        if (service_.TCPServer.port() != 0) service_.TCPServer.setActive(false);
        const QString blocking = ListenerBlockingSetting();
        const QString reason = blocking + " in " + SettingsFile() + " (" + kListenerSettingsHint + ")";
        notOpen(reason);
        note(BaseName() + ": not listening for terminals: " + reason);
        emit notListening(blocking);
        return;
    }
    try {
        service_.TCPServer.setActive(true);
    } catch (const std::exception& e) {
        // Nobody may be there to read a message box: the reason goes to the log.
        const QString message = ErrorMessage(e);
        const QString reason = QStringLiteral("port %1: %2").arg(service_.TCPServer.port()).arg(message);
        logMessage("Ошибка открытия TCPServer: " + message);
        note(BaseName() + ": cannot listen on " + reason + (runningAsService_ ? "; trying again every 10 seconds" : ""));
        // Only a service tries again by itself. A desktop run leaves it at the signal below, which
        // the window's model passes on.
        if (runningAsService_) {
            logMessage(QStringLiteral("TCPServer: новая попытка открытия каждые %1 секунд").arg(kListenerRetryMs / 1000));
            listenerRetry_.start();
        }
        notOpen(reason);
        emit listenerError(message);
        return;
    }
    logMessage("TCPServer ZELDAR service ОТКРЫТ");
    announceListening();
}

// Under systemd nothing else would ever open it: the failures after the first are quiet.
void ServerCore::retryListener() {
    // A try after the stop has begun would open again the port that closeServer switches off.
    if (service_.stopFlag.load() || closingForGood_) {
        listenerRetry_.stop();
        return;
    }
    try {
        service_.TCPServer.setActive(true);
    } catch (const std::exception&) {
        // The timer keeps running, so the next try follows one interval later.
        return;
    }
    listenerRetry_.stop();
    logMessage("TCPServer ZELDAR service ОТКРЫТ");
    announceListening();
}

// Tells the console and the connected parts that terminals can come. The port is the one really
// bound, which is asked from the listener and not taken from the setting.
void ServerCore::announceListening() {
    // The announcement is made once in the life of the core, however often the listener is opened.
    if (announced_) return;
    announced_ = true;
    const auto info = CurrentConnection();
    QString database;
    if (info && info->engine == db::Engine::Sqlite) database = "SQLite " + info->sqliteFile;
    else database = "SQL Server " + params_.host + ", database " + params_.database.trimmed();
    const QString line = QStringLiteral("%1: listening on port %2; %3; log %4")
                             .arg(BaseName())
                             .arg(service_.TCPServer.boundPort())
                             .arg(database, TheLog().currentFile());
    std::printf("%s\n", line.toLocal8Bit().constData());
    // Output to a pipe or a file is buffered, and a program waiting for this line would not see it
    // until much later.
    std::fflush(stdout);
    emit listening(service_.TCPServer.boundPort());
}

// Acts on changes only: "YES" counts while the flag is down and "NO" while it is up. A repeated
// state or another text does nothing.
void ServerCore::databaseStateNotice(const QString& text) {
    mainThread_.checkThread("ServerCore::databaseStateNotice");
    if (text.isEmpty()) return;
    try {
        if (!service_.databaseAvailable.load() && text == "YES") {
            // The flag goes first: showState reads it, and it stays right even if showing the
            // state throws.
            service_.databaseAvailable.store(true);
            showState(true);
        } else if (service_.databaseAvailable.load() && text == "NO") {
            service_.databaseAvailable.store(false);
            showState(false);
        }
    } catch (const std::exception&) {
        // Errors of the state display are swallowed: the flag is already set.
    }
}

void ServerCore::showState(bool reachable) {
    stateText_ = "Сервер БД " + params_.host + (reachable ? " ДОСТУПЕН" : " НЕ ДОСТУПЕН");
    const bool changed = service_.databaseAvailable.load() != lastShown_;
    // Updated before the signal, so a slot that leads back here does not send the same state
    // twice.
    lastShown_ = service_.databaseAvailable.load();
    if (changed) emit databaseStateShown(reachable);
}

// The result lies between 0 and kMaxStopGraceSeconds. Empty text means 0 without a complaint;
// "abc" and "-5" give 0 and too large a number gives the maximum, both with a text in problem. "
// 30 " gives 30 and leaves problem untouched. problem may be null.
int StopGraceFromSetting(const QString& text, QString* problem) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return 0;
    bool ok = false;
    const int seconds = t.toInt(&ok);
    if (!ok || seconds < 0) {
        if (problem) *problem = QStringLiteral("%1=%2 is not a number of seconds; the stop has no grace").arg(kStopGraceKey, text);
        return 0;
    }
    if (seconds > kMaxStopGraceSeconds) {
        if (problem)
            *problem = QStringLiteral("%1=%2 is more than %3 seconds; %3 are used").arg(kStopGraceKey, t).arg(kMaxStopGraceSeconds);
        return kMaxStopGraceSeconds;
    }
    return seconds;
}

// First part of a stop with a grace: the listener stays open and drainStep, called every 50 ms,
// decides when to close.
void ServerCore::beginStop(int graceSeconds) {
    mainThread_.checkThread("ServerCore::beginStop");
    // A repeated call must not start the grace afresh. To cut it short, call closeServer.
    if (closingForGood_ || draining_) return;
    // Without a grace, or with a closed listener, there is nothing to wait for.
    if (graceSeconds <= 0 || !service_.TCPServer.active()) {
        closeServer();
        return;
    }
    draining_ = true;
    listenerRetry_.stop();
    logMessage(QStringLiteral("Остановка: терминалы обслуживаются ещё до %1 с (%2), пока балансировщик переводит их "
                              "на другие серверы")
                   .arg(graceSeconds)
                   .arg(kStopGraceKey));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    graceEnds_ = now.addSecs(graceSeconds);
    emit drainingStarted(graceSeconds);
    drainTimer_.setInterval(50);
    connect(&drainTimer_, &QTimer::timeout, this, &ServerCore::drainStep, Qt::UniqueConnection);
    drainTimer_.start();
}

// Works in two stages. Until graceEnds_ it only returns, even when no terminal is connected. The
// first call after that sets the two limits, and from then on it closes as soon as nothing is left
// to wait for.
void ServerCore::drainStep() {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (!graceOver_) {
        if (now < graceEnds_) return;
        graceOver_ = true;
        // Both limits count from the end of the grace, not from the stop signal. With a grace of
        // 30 seconds they start about 30 seconds after it.
        exchangesWaitEnds_ = now.addMSecs(TCPServer::kTerminateWaitMs);
        firstLineWaitEnds_ = now.addMSecs(kStopFirstLineWaitMs);
        if (const int running = service_.TCPServer.runningExchanges(); running > 0)
            logMessage(QStringLiteral("Остановка: ожидание завершения обменов с терминалами (%1)").arg(running));
    }
    // Each wait has its own limit, so connections that have sent nothing yet cannot use up the
    // time meant for running exchanges.
    const bool exchangesRunning = service_.TCPServer.runningExchanges() > 0 && now < exchangesWaitEnds_;
    const bool connectionsOpen = service_.TCPServer.waitingConnections() > 0 && now < firstLineWaitEnds_;
    if (exchangesRunning || connectionsOpen) return;
    drainTimer_.stop();
    closeServer();
}

// Returns only when the listener is off, which can take as long as the running exchanges do;
// events are handled meanwhile. The stop flag is set before the stopping signal, so whoever reacts
// to the signal already finds it set.
void ServerCore::closeServer() {
    mainThread_.checkThread("ServerCore::closeServer");
    // Otherwise a drain still under way could call this method again from the event handling
    // below.
    drainTimer_.stop();
    service_.stopFlag.store(true);
    emit stopping();
    listenerRetry_.stop();
    QCoreApplication::processEvents();
    // Switching off blocks this thread while exchanges end. The pump keeps timers and queued calls
    // going during that wait.
    service_.TCPServer.setWaitPump([] { QCoreApplication::processEvents(); });
    // There is no limit on the number of tries: the steps after the loop rely on a listener that
    // is off.
    while (service_.TCPServer.active()) {
        try {
            service_.TCPServer.detachExecute();
            service_.TCPServer.setActive(false);
        } catch (const std::exception&) {
            // Tried again below until it is off.
        }
        QThread::msleep(1);
        QCoreApplication::processEvents();
    }
    // Set only now, so closingForGood() stays false while the listener is still being switched
    // off.
    closingForGood_ = true;
    // closedForGood is sent before the loop is told to quit, so its receivers still run inside the
    // loop. If the core goes earlier, the timer is dropped with it.
    QTimer::singleShot(250, this, [this] {
        emit closedForGood();
        QCoreApplication::quit();
    });
}

// Checks and encrypts first, then writes the file, then changes the parameters in use, and renews
// the service scripts last.
Status ServerCore::saveConnection(const ConnectionParameters& p) {
    mainThread_.checkThread("ServerCore::saveConnection");
    // DRIVER written into the file since the start: nothing is saved for an unknown one.
    if (const Result<db::Engine> engine = DriverSetting(); !engine) return engine.status();
    QString password;
    try {
        // Done before the first write, so a failure here leaves the settings file as it was.
        password = ProtectSecret(p.password);
    } catch (const std::exception& e) {
        // Without the machine key the password would stand in the file in clear.
        return Status::io(ErrorMessage(e));
    }
    for (const auto& [key, value] : {std::pair<const char*, QString>{"USER", p.user},
                                     {"DATABASE", p.database.trimmed()},
                                     {"PASSWORD", password},
                                     {"HOST", p.host}}) {
        // A failed write ends the saving at once. Keys written before it stay in the file, while
        // the parameters in use remain the old ones.
        if (Status written = WriteMainSetting(key, value); !written) return written;
    }
    params_ = p;
    SetConnectionParameters(params_);
    // The new parameters are in force by now; an error from here concerns the scripts alone.
    return update::RefreshServiceScripts(CurrentInstallation());
}

// An empty result means success; the window's adapter tests for exactly that.
QString ServerCore::saveConnectionParameters(const ConnectionParameters& p) {
    const Status saved = saveConnection(p);
    if (!saved) logMessage("Ошибка сохранения параметров подключения: " + saved.message());
    return saved.message();
}

// Changes the file only. The listener and autoOpenPort_ keep the values read when the core was
// made. If the first write fails, PORT is not written.
Status ServerCore::saveListener(const QString& port, bool autoOpen) {
    mainThread_.checkThread("ServerCore::saveListener");
    if (Status written = WriteMainSetting("chAutoOpenPort", autoOpen ? "1" : "0"); !written) return written;
    return WriteMainSetting("PORT", port);
}

// The caller gets no result, so a failure is seen in the log alone.
void ServerCore::saveListenerSettings(const QString& port, bool autoOpen) {
    if (const Status saved = saveListener(port, autoOpen); !saved)
        logMessage("Ошибка сохранения параметров сервера TCP: " + saved.message());
}

}  // namespace zldr
