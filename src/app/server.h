#pragma once
// The running server: everything that lives while it serves terminals, owned by one
// object and stopped in one order.

#include "app/run_mode.h"
#include "db/session_pool.h"
#include "host/log.h"

#include <QCoreApplication>
#include <QDateTime>

#include <atomic>
#include <functional>
#include <memory>

namespace zldr {

class ServerCore;
class StatusPage;
class StopSignals;
class SystemdNotifier;
class TServiceZLDRServer;
class TSparkyThread;
namespace schema {
class WorkerThread;
}

// What the widget part adds in desktop mode; absent, every mode runs without windows.
struct DesktopHooks {
    std::function<std::unique_ptr<QCoreApplication>(int& argc, char** argv)> makeApplication;
    std::function<void(ServerCore& core)> makeWindow;
};

// Made on the main thread, which it then belongs to.
//
// What it owns, in the order it makes them:
//   the log of this start (installed as TheLog());
//   the application object (Qt's);
//   the service object: the stop flag, the database-available flag and the listener;
//   the main-window core: the log writer of the notices, the database state, the
//     listener's opening after start, "Закрыть сервер";
//   the window (desktop mode), the systemd notifier;
//   the schema worker on its thread;
//   the status page on its thread;
//   the service's companion thread (service mode);
//   the stop signals.
//
// The stop, in this order:
//   0. With STOP_GRACE set, SIGTERM or SIGINT first turns the health check to 503 and the
//      server serves terminals on for up to that many seconds, then until the running
//      exchanges have ended (a second signal cuts this short).
//   1. "Закрыть сервер" (from the tray menu, SIGTERM or SIGINT): the stop flag is set, the
//      schema worker is asked to stop (its pause ends at once), the listener is switched
//      off (running exchanges get up to 20 minutes), the message loop ends.
//   2. The status page closes: it reads the parts below.
//   3. The schema worker ends. It sends no statement after the stop; one already
//      running ends within its statement time-out. Its last notices are handled while
//      the main thread waits.
//   4. The companion thread ends.
//   5. The embedded database is checkpointed: nothing writes to it any more.
//   6. The core goes: the notice sink is removed; "ZELDAR service ЗАКРЫТ" is the last line.
//   7. The service object with the listener, the stop signals, the application, the
//      session pool, the log.
class Server {
public:
    // Begins the log of this start: old files deleted, the new file named after
    // startedAt, the INI and LOG folders made. Lines that cannot reach the file go to
    // standard error.
    explicit Server(const QDateTime& startedAt);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    LogWriter& log() { return log_; }

    // Makes what serves terminals in mode, runs the message loop until "Закрыть сервер",
    // then stops everything in order. The process's exit status. Once only.
    int serve(RunMode mode, const DesktopHooks& hooks, int& argc, char** argv);

private:
    void build(RunMode mode, const DesktopHooks& hooks);
    void stop();

    QDateTime startedAt_;
    // Set by the first stop signal, before anything else runs; read by the status page.
    std::atomic<bool> stopRequested_{false};
    int stopGrace_ = 0;  // STOP_GRACE, seconds
    LogWriter log_;
    LogInstallation logInstallation_;
    // Embedded-database sessions kept warm between commands; closed after the worker and
    // the listener are gone (step 7), before the log.
    db::SessionPool sessionPool_;
    db::ScopedSessionPool sessionPoolInstallation_;
    std::unique_ptr<QCoreApplication> application_;
    std::unique_ptr<TServiceZLDRServer> service_;
    std::unique_ptr<ServerCore> core_;
    std::unique_ptr<SystemdNotifier> notifier_;
    std::unique_ptr<schema::WorkerThread> worker_;
    std::unique_ptr<StatusPage> statusPage_;
    std::unique_ptr<TSparkyThread> sparky_;
    std::unique_ptr<StopSignals> signals_;
};

}  // namespace zldr
