#pragma once
// The terminal listener: all IPv4 addresses at one port, one thread per running exchange,
// UTF-8 lines. At most a set number of exchanges run at once and a set number of
// connections are open; further connections wait in the listen backlog until one ends,
// so a flood cannot exhaust threads or handles. A greeted connection that has not sent
// its command line yet holds no thread, so silent terminals do not take exchange slots.

#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace zldr {

// A line read failed: the peer closed, the line was too long, or the socket failed.
class LineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One accepted connection, as the exchange routine sees it. Every call happens on the
// connection's own thread, except writeLineNow, which a keep-alive thread may call too.
//
// Lines written are queued and sent when the queue fills, before the next read, on
// flush() and at disconnect, so a reply of many lines costs few system calls. Once a send
// has failed, every later write fails too.
class TerminalConnection {
public:
    virtual ~TerminalConnection() = default;
    // Queues text + CR LF as UTF-8; a line is never split by another thread's line.
    virtual void writeLine(const QString& text) = 0;
    // The same for a line that is UTF-8 already (without its CR LF).
    virtual void writeLineUtf8(std::string_view line) = 0;
    // Queues one line and sends everything queued at once.
    virtual void writeLineNow(const QString& text) = 0;
    virtual void flush() = 0;
    // Reads up to LF, dropping one CR before it. Longer than 16384 bytes: LineError
    // "Max line length exceeded."; peer closed: LineError.
    virtual QString readLine() = 0;
    virtual void disconnect() = 0;
    virtual bool connected() = 0;
    // The terminal's IP address as text; empty when it is not known.
    virtual QString peerAddress() { return {}; }
};

using ExchangeRoutine = std::function<void(TerminalConnection&)>;
// Runs on the accepting thread right after accept: writes the greeting and says whether
// the exchange goes on. The connection then waits without a thread until the terminal
// sends its first line; only then does the exchange routine get a thread.
using GreetingRoutine = std::function<bool(TerminalConnection&)>;

class TCPServer {
public:
    static constexpr int kDefaultBacklog = 4096;
    static constexpr int kDefaultMaxExchanges = 512;
    static constexpr int kDefaultMaxConnections = 8192;
    static constexpr int kMaxLine = 16384;
    static constexpr int kTerminateWaitMs = 1200000;

    TCPServer();
    ~TCPServer();

    void setPort(int port);
    int port() const;
    // The port actually listened on (differs from port() only for port 0); 0 while off.
    int boundPort() const;
    // Before switching on.
    void setBacklog(int backlog);
    int backlog() const;
    void setMaxExchanges(int count);
    int maxExchanges() const;
    void setMaxConnections(int count);
    int maxConnections() const;
    // Exchanges running now, and connections open now (running, waiting for a slot, or
    // greeted and waiting for their first line).
    int runningExchanges() const;
    int openConnections() const;

    // Switches the listener on; throws std::runtime_error with the system's text on failure.
    // Switching off closes the listening socket at once, then closes the open connections
    // and waits up to kTerminateWaitMs for their exchanges to end.
    void setActive(bool on);
    bool active() const;

    void setExecute(ExchangeRoutine routine);
    // Optional; without it the exchange routine gets its thread at accept.
    void setGreeting(GreetingRoutine greeting);
    // Both routines: no further exchange starts.
    void detachExecute();

    // While switching off, the main thread keeps handling notices through this pump.
    void setWaitPump(std::function<void()> pump);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace zldr
