/*
 * Tells systemd how the server is doing by turning the core's signals and two timers into
 * sd_notify messages. Listener events go through ready(), which announces readiness once; database
 * changes and the status timer go through refreshStatus(), which sends only a changed text. Both
 * take their wording from statusText(), so the counters are read afresh for each message. Once
 * stopping is seen, periodic status updates end, while the watchdog timer runs on.
 */
#include "app/systemd_notify.h"

#include "app/server_core.h"
#include "app/service.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdint>

namespace zldr {

SystemdNotifier::SystemdNotifier(ServerCore& core, const TServiceZLDRServer& service, QObject* parent)
    : QObject(parent), service_(service) {
    connect(&core, &ServerCore::listening, this, [this](int) {
        // The reason for not listening is dropped first, or a later loss of the port would show an
        // outdated one.
        note_.clear();
        ready({});
    });
    // The settings keep it closed for good: the server is up as configured, and says so.
    connect(&core, &ServerCore::notListening, this,
            [this](const QString& blocking) { ready("not listening for terminals: " + blocking); });
    const bool retries = core.runningAsService();
    connect(&core, &ServerCore::listenerError, this, [this, retries](const QString& message) {
        const QString port = QString::number(service_.TCPServer.port());
        if (retries) {
            // Not ready yet: the listener is tried again until the port is free.
            note_ = "cannot listen on port " + port + ": " + message + "; trying again every 10 seconds";
            refreshStatus();
        } else {
            // Nothing will try the port again here, so the start counts as finished and the status
            // carries the reason.
            ready("cannot listen on port " + port + ": " + message);
        }
    });
    connect(&core, &ServerCore::databaseStateShown, this, [this](bool) { refreshStatus(); });
    connect(&core, &ServerCore::stopping, this, [this] {
        if (stopping_) return;
        stopping_ = true;
        statusTimer_.stop();
        send(QStringLiteral("STOPPING=1\nSTATUS=") + statusText());
    });

    statusTimer_.setInterval(kStatusIntervalMs);
    connect(&statusTimer_, &QTimer::timeout, this, &SystemdNotifier::refreshStatus);
    statusTimer_.start();

    // The main thread pings: a main thread stuck for longer than the watchdog time is
    // restarted by systemd. It keeps pinging while the stop waits for exchanges.
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        // Microseconds become milliseconds and are halved in one division: a limit of 30,000,000
        // gives a ping every 15,000 ms. The minimum of 1 keeps a tiny limit from becoming a zero
        // interval, which would fire on every pass of the event loop.
        watchdog_.setInterval(int(std::max<std::uint64_t>(usec / 2000, 1)));
        connect(&watchdog_, &QTimer::timeout, this, [this] { send(QStringLiteral("WATCHDOG=1")); });
        watchdog_.start();
    }
}

QString SystemdNotifier::statusText() const {
    if (stopping_)
        return QStringLiteral("stopping: %1 exchanges still running").arg(service_.TCPServer.runningExchanges());
    QString terminals;
    if (service_.TCPServer.active())
        terminals = QStringLiteral("port %1: %2 exchanges running, %3 connections open")
                        .arg(service_.TCPServer.boundPort())
                        .arg(service_.TCPServer.runningExchanges())
                        .arg(service_.TCPServer.openConnections());
    else
        terminals = note_.isEmpty() ? QStringLiteral("not listening for terminals") : note_;
    return terminals + QStringLiteral("; database ") +
           (service_.databaseAvailable.load() ? QStringLiteral("reachable") : QStringLiteral("not reachable"));
}

void SystemdNotifier::send(const QString& message) {
    // The 0 leaves NOTIFY_SOCKET in the environment; unsetting it would silence every later
    // message.
    sd_notify(0, message.toUtf8().constData());
}

void SystemdNotifier::ready(const QString& note) {
    // An empty note leaves the stored one alone, so a caller that wants it gone clears it
    // beforehand.
    if (!note.isEmpty()) note_ = note;
    lastStatus_ = statusText();
    // READY=1 goes out once; a listener that comes up again later only updates the status line.
    if (ready_) {
        send(QStringLiteral("STATUS=") + lastStatus_);
        return;
    }
    ready_ = true;
    send(QStringLiteral("READY=1\nSTATUS=") + lastStatus_);
}

void SystemdNotifier::refreshStatus() {
    if (stopping_) return;
    const QString text = statusText();
    if (text == lastStatus_) return;
    lastStatus_ = text;
    send(QStringLiteral("STATUS=") + text);
}

}  // namespace zldr
