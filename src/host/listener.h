#pragma once
// The terminal listener: one port on all IPv4 addresses (or one address), UTF-8 lines, one
// thread per running exchange. At most a set number of exchanges run at once and a set
// number of connections are open, so a flood cannot exhaust threads or handles.
//
// A connection goes through three stages. Greeted and waiting for its command line, it
// holds no thread: the reactor waits for its bytes and gathers the line, within the
// command-line limit and a cap per source address. Once the line is there it waits for a
// free exchange slot, and then runs on an exchange thread, where every read and write has
// a limit of its own. A connection cut by a limit gets a log line (rate-limited) saying
// which one.

#include "base/error.h"
#include "host/networks.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace zldr {

// A line read or write failed: the peer closed, the line was too long, a limit passed, or
// the socket failed. what() is the reason ("Max line length exceeded.").
class LineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    explicit LineError(const QString& message) : std::runtime_error(message.toStdString()) {}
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
    // A send fails with LineError when the terminal takes no data for the write limit.
    virtual void flush() = 0;
    // Reads up to LF, dropping one CR before it. Longer than 16384 bytes: LineError
    // "Max line length exceeded."; peer closed, or no whole line within the read limit:
    // LineError.
    virtual QString readLine() = 0;
    virtual void disconnect() = 0;
    virtual bool connected() = 0;
    // The terminal's IP address as text; empty when it is not known.
    virtual QString peerAddress() { return {}; }
};

using ExchangeRoutine = std::function<void(TerminalConnection&)>;
// Runs on the reactor right after accept: writes the greeting and says whether the
// exchange goes on. It must not block. The connection then waits without a thread until
// the terminal has sent its first line (or closed, or sent more than a line's worth);
// only then does the exchange routine get a thread.
using GreetingRoutine = std::function<bool(TerminalConnection&)>;

// The limits on one connection. Those on reads and writes are generous: a terminal
// sends its command line at once, but inside an exchange it may wait on a person.
struct ConnectionLimits {
    // From the greeting to the end of the command line.
    std::chrono::milliseconds commandTimeout = std::chrono::seconds(20);
    // One line read inside an exchange, from the moment it is asked for.
    std::chrono::milliseconds readTimeout = std::chrono::minutes(10);
    // A write inside an exchange: while the send buffer is full, the time the terminal
    // gets to take (acknowledge) the next 64 KB of the reply.
    std::chrono::milliseconds writeTimeout = std::chrono::minutes(2);
    // A terminal sends its command line within a round trip of the greeting; a connection
    // still without it after this is lingering. Only lingering connections are capped per
    // address and give way at the connection limit, so a burst of terminals that connect
    // at once is never cut.
    std::chrono::milliseconds lingerAfter = std::chrono::seconds(2);
    // Lingering connections of one source address; beyond it the one that has waited
    // longest is closed.
    int maxWaitingPerAddress = 64;
};

class TCPServer {
public:
    static constexpr int kDefaultBacklog = 4096;
    static constexpr int kDefaultMaxExchanges = 512;
    static constexpr int kDefaultMaxConnections = 8192;
    static constexpr int kMaxLine = 16384;
    static constexpr int kTerminateWaitMs = 1200000;

    // The settings below (port to allow-list) take effect at the next switch-on; the two
    // maxima at once.
    TCPServer();
    ~TCPServer();

    void setPort(int port);
    int port() const;
    // The port actually listened on (differs from port() only for port 0); 0 while off.
    int boundPort() const;
    void setBacklog(int backlog);
    int backlog() const;
    void setLimits(const ConnectionLimits& limits);
    ConnectionLimits limits() const;
    // Nothing: all IPv4 addresses.
    void setListenAddress(std::optional<IpAddress> address);
    // Empty: every source address may connect. Otherwise a connection from outside these
    // networks is closed at accept, without a greeting.
    void setAllowFrom(std::vector<IpNetwork> networks);
    // A settings problem that must keep the listener closed: switching on fails with this
    // text until it is cleared with an empty one.
    void refuseToOpen(const QString& reason);
    // The service's stop flag, which exchanges obey by ending early: an exchange that
    // ends once it is set gets the same log line as one the switch-off cuts.
    void setStopFlag(const std::atomic<bool>* stopFlag);

    void setMaxExchanges(int count);
    int maxExchanges() const;
    void setMaxConnections(int count);
    int maxConnections() const;
    // Exchanges running now; connections open now (running, waiting for a slot, or
    // greeted and waiting for their command line); of these, the ones waiting for their
    // command line.
    int runningExchanges() const;
    int openConnections() const;
    int waitingConnections() const;

    // On the thread that made the listener. Switching on throws Error (the bind address
    // and the system's text) on failure. Switching off closes the listening socket and
    // the connections waiting for their command line at once, then cuts the running
    // exchanges (a log line each, with the command and the terminal's address) and waits
    // up to kTerminateWaitMs for them to end.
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
