#pragma once
// Test support for the terminal protocol: a tiny blocking TCP client on 127.0.0.1, and a
// fixture that runs the real zldrserver binary in a temporary home folder.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <optional>
#include <string>

#include <sys/types.h>

namespace zldr::test {

// A port that was free a moment ago, below the ephemeral range, so no client socket of
// a parallel test can hold it as its local port.
int FreePort();
// The account this test runs as, for `install --user`.
QString CurrentUserName();

// Blocking client. Every read gives up after the receive time-out, so a server that
// answers nothing fails the test instead of hanging it.
class TerminalClient {
public:
    TerminalClient() = default;
    explicit TerminalClient(int port, std::chrono::seconds timeout = std::chrono::seconds(30));
    ~TerminalClient();
    TerminalClient(TerminalClient&& other) noexcept;
    TerminalClient& operator=(TerminalClient&& other) noexcept;

    bool connectTo(int port, std::chrono::seconds timeout = std::chrono::seconds(30));
    bool isConnected() const { return fd_ >= 0; }

    bool sendRaw(const std::string& bytes);
    bool sendLine(const QString& text);  // UTF-8 + CR LF

    // Next line without LF and one CR; nothing when the server closed or timed out.
    std::optional<std::string> readRawLine();
    std::optional<QString> readLine();
    // Everything until the server closes (or the time-out).
    std::string readToClose();
    // True when something (bytes or the close) arrives within the time; reads nothing.
    bool readableWithin(std::chrono::milliseconds wait);
    // True when the server closed the connection: no more bytes, orderly end.
    bool closedByServer();
    // Sends the command line after the greeting and returns all lines up to the close.
    QStringList exchange(const QString& commandLine, const QStringList& requestLines = {});

    void close();

private:
    std::optional<std::string> fill();
    int fd_ = -1;
    std::string buffer_;
    bool eof_ = false;
};

// A run of the real binary that ends by itself (install, --backup, --help).
struct BinaryRun {
    int code = -1;  // -1: it did not end normally in time
    QString out, err;
};
BinaryRun RunBinary(const QStringList& args, std::chrono::seconds timeout = std::chrono::seconds(120));

// One run of the real binary.
class ServerProcess {
public:
    struct Options {
        bool databaseUnavailable = false;  // the embedded database cannot be opened
        QStringList extraSettings;         // more "KEY=value" lines of section fmMain
        QStringList environment;           // "NAME=value" set for the process
        QStringList extraArguments;        // after --home DIR --headless
        bool autoOpenPort = true;          // false: chAutoOpenPort=0, start() waits for the closed listener
        bool demoData = false;             // the database filled by --demo-data before the first start
        bool unprivileged = false;         // as "nobody" when the tests run as root, so file modes hold
    };

    explicit ServerProcess(Options options);
    ServerProcess() : ServerProcess(Options{}) {}
    ~ServerProcess();

    // Desktop mode on this X display instead of headless; before start().
    void setDisplay(const QString& display) { display_ = display; }

    // Starts the server and waits until its listener is open; when another process took
    // the port meanwhile, starts again on another one.
    bool start();
    const QString& home() const { return home_; }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }

    // The log so far, every file of LOG/ in name order, decoded as UTF-8.
    QString logText() const;
    QStringList logLines() const;  // texts after the "dd.mm.yyyy hh:nn:ss: " stamp
    // Waits until a log line (its text after the stamp) equals text; false on time-out.
    bool waitForLogLine(const QString& text, std::chrono::seconds timeout = std::chrono::seconds(60)) const;
    // Waits until the listener accepts a connection that greets.
    bool waitListening(std::chrono::seconds timeout = std::chrono::seconds(60)) const;

    // SIGKILL, then a new start on the same home folder, its database and log kept.
    bool killAndRestart();

    // SIGTERM and wait; the exit status, or nothing when it did not end normally in time.
    std::optional<int> terminate(std::chrono::seconds timeout = std::chrono::seconds(120));
    bool running() const;
    // Waits until the process ends by itself; its exit status, or nothing.
    std::optional<int> waitForExit(std::chrono::seconds timeout);

private:
    bool spawn();
    // Spawns until the listener opens; keepData: a restart, the database and log stay.
    bool launch(bool keepData);

    Options options_;
    QString display_;
    QTemporaryDir dir_;
    QString home_;
    int port_ = 0;
    mutable pid_t pid_ = -1;
    mutable std::optional<int> exitStatus_;  // once reaped: exit code, or -1 for a signal
};

}  // namespace zldr::test
