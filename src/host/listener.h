#pragma once
// The terminal listener: all IPv4 addresses at one port, backlog 30, one thread per
// connection running the exchange routine, UTF-8 lines.

#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

namespace zldr {

// A line read failed: the peer closed, the line was too long, or the socket failed.
class LineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One accepted connection, as the exchange routine sees it. Every call happens on the
// connection's own thread, except writeLine, which a keep-alive thread may call too.
class TerminalConnection {
public:
    virtual ~TerminalConnection() = default;
    // Writes text + CR LF as UTF-8; a line is never split by another thread's line.
    virtual void writeLine(const QString& text) = 0;
    // Reads up to LF, dropping one CR before it. Longer than 16384 bytes: LineError
    // "Max line length exceeded."; peer closed: LineError.
    virtual QString readLine() = 0;
    virtual void disconnect() = 0;
    virtual bool connected() const = 0;
};

using ExchangeRoutine = std::function<void(TerminalConnection&)>;

class TCPServer {
public:
    static constexpr int kBacklog = 30;
    static constexpr int kMaxLine = 16384;
    static constexpr int kTerminateWaitMs = 1200000;

    TCPServer();
    ~TCPServer();

    void setPort(int port);
    int port() const;
    // The port actually listened on (differs from port() only for port 0); 0 while off.
    int boundPort() const;
    // Switches the listener on; throws std::runtime_error with the system's text on failure.
    void setActive(bool on);
    bool active() const;

    void setExecute(ExchangeRoutine routine);
    void detachExecute();

    // While switching off, the main thread keeps handling notices through this pump.
    void setWaitPump(std::function<void()> pump);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zldr
