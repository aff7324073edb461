#pragma once
// Readiness, status and watchdog for systemd (Type=notify): READY once the listener
// answers terminals, STATUS lines with the database state and the running exchanges,
// STOPPING when "Закрыть сервер" begins, and WATCHDOG pings from the main thread. Without
// NOTIFY_SOCKET (not started by systemd) every message is dropped.

#include <QObject>
#include <QString>
#include <QTimer>

namespace zldr {

class ServerCore;
class TServiceZLDRServer;

class SystemdNotifier : public QObject {
    Q_OBJECT
public:
    SystemdNotifier(ServerCore& core, const TServiceZLDRServer& service, QObject* parent = nullptr);

    // How often the status line is refreshed while running.
    static constexpr int kStatusIntervalMs = 5000;

    // The STATUS text for the current state.
    QString statusText() const;

private:
    void send(const QString& message);
    void ready(const QString& note);
    void refreshStatus();

    const TServiceZLDRServer& service_;
    bool ready_ = false;
    bool stopping_ = false;
    QString note_;  // why nothing listens, while that is so
    QString lastStatus_;
    QTimer statusTimer_;
    QTimer watchdog_;
};

}  // namespace zldr
