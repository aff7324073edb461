#pragma once
// The main window's duties that every run mode needs: the log writer, the
// database-available flag and its display state, opening the listener after start and
// "Закрыть сервер". The widget window, where there is one, is a view of this object.

#include "base/status.h"
#include "base/thread_annotations.h"
#include "host/connection_params.h"
#include "host/notices.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

namespace zldr {

class TServiceZLDRServer;

// It belongs to the main thread, the thread that made it: its calls are checked to come
// from there. Log lines go to TheLog().
class ServerCore : public QObject, public NoticeSink {
    Q_OBJECT
public:
    // The creation steps; the caller runs the message loop afterwards.
    ServerCore(TServiceZLDRServer& service, bool runningAsService, QObject* parent = nullptr);
    ~ServerCore() override;  // writes "ZELDAR service ЗАКРЫТ"

    // Notices, all handled on the main thread.
    void logMessage(const QString& text);
    void databaseStateNotice(const QString& text);
    void listenerOpenNotice();

    // "Закрыть сервер": stop flag, listener off (waiting for running exchanges), then the
    // window closes for good and the message loop ends.
    void closeServer();
    // The stop of a balanced site (SIGTERM with STOP_GRACE): the server serves terminals
    // on for graceSeconds while the balancer, whose health check fails from now on, moves
    // them to the other servers; then it waits until the running exchanges have ended
    // (up to the listener's wait for them) and runs closeServer(). A connection that has
    // not sent its command line within kStopFirstLineWaitMs after the grace is not waited
    // for. 0 seconds, or a listener that is not open: closeServer() at once.
    void beginStop(int graceSeconds);
    bool draining() const { return draining_; }

    // Saving the connection parameters: the four values to the settings file (the
    // password protected), then the connection pair is rebuilt and the service scripts
    // are written for the new service name. A value that cannot be written ends it there;
    // an error of the scripts comes after the settings were saved.
    [[nodiscard]] Status saveConnection(const ConnectionParameters& p);
    // The same, as the window's model takes it: the error text, empty when all was saved.
    [[nodiscard]] QString saveConnectionParameters(const ConnectionParameters& p);
    // Saving the listener settings: written as given, used at the next start.
    [[nodiscard]] Status saveListener(const QString& port, bool autoOpen);
    // The same for the window, which shows nothing: a failure is logged.
    void saveListenerSettings(const QString& port, bool autoOpen);

    const ConnectionParameters& parameters() const { return params_; }
    QString portText() const { return portText_; }
    bool autoOpenPort() const { return autoOpenPort_; }
    bool runningAsService() const { return runningAsService_; }
    bool closeMenuVisible() const { return !runningAsService_; }
    bool databaseShownReachable() const { return lastShown_; }
    QString databaseStateText() const { return stateText_; }  // the tray menu's state line
    QString versionText() const;
    QDateTime createdAt() const { return createdAt_; }
    bool closingForGood() const { return closingForGood_; }

signals:
    void databaseStateShown(bool reachable);
    // The listener answers terminals now.
    void listening(int port);
    // The settings keep the listener closed (the blocking "KEY=value").
    void notListening(const QString& blockingSetting);
    void listenerError(const QString& message);
    // The stop's grace has begun: terminals are still served.
    void drainingStarted(int graceSeconds);
    // "Закрыть сервер" has begun.
    void stopping();
    void closedForGood();

private:
    void writeLog(const QStringList& texts) override;
    void writeLines(const QStringList& texts, LogLineKind kind) override;
    void databaseState(const QString& state) override;
    void showState(bool reachable);
    void readPassword();
    void retryListener();
    void announceListening();
    void drainStep();

    const ThreadRole mainThread_;
    TServiceZLDRServer& service_;
    bool runningAsService_;
    bool closingForGood_ = false;
    bool lastShown_ = false;
    bool autoOpenPort_ = false;
    QString portText_;
    QString stateText_ = "...";
    ConnectionParameters params_;
    QDateTime createdAt_;
    // Service mode: a listener that could not open is tried again until it opens.
    QTimer listenerRetry_;
    bool announced_ = false;
    // The stop's grace and the wait for running exchanges after it.
    QTimer drainTimer_;
    bool draining_ = false;
    bool graceOver_ = false;
    QDateTime graceEnds_;
    QDateTime exchangesWaitEnds_;
    QDateTime firstLineWaitEnds_;
};

// STOP_GRACE of section fmMain: seconds a SIGTERM leaves the server serving terminals on.
inline const char* kStopGraceKey = "STOP_GRACE";
inline constexpr int kMaxStopGraceSeconds = 300;
// After the grace, how long a connection that has not sent its command line is waited for.
inline constexpr int kStopFirstLineWaitMs = 5000;
// STOP_GRACE as the stop takes it: empty or absent 0; a whole number of seconds from 0 to
// kMaxStopGraceSeconds; more is cut to that. Anything else is 0, with the reason in *problem.
int StopGraceFromSetting(const QString& text, QString* problem = nullptr);

// Service mode: how often a listener that could not open is tried again.
constexpr int kListenerRetryMs = 10000;

// PORT as the listener takes it: a trimmed integer from 1 to 65535, else 0 (no listener).
int ListenerPortFromSetting(const QString& text);
// The setting that keeps the listener closed after start, as "KEY=value"; empty when the
// current PORT and chAutoOpenPort open it.
QString ListenerBlockingSetting();
// What follows "TCPServer ZELDAR service НЕ ОТКРЫТ" in the log: " — " and the reason.
inline const char* kNotOpenReasonSeparator = " — ";
inline const char* kListenerSettingsHint = "the listener opens with PORT set to a port number and chAutoOpenPort=1";

// HOST when the setting is absent (a deployment setting; PASSWORD has no default but empty).
inline const char* kDefaultHost = "localhost";

}  // namespace zldr
