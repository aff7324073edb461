#include "host/listener.h"

#include "base/thread_annotations.h"
#include "host/notices.h"

#include <asio.hpp>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace zldr {

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Replies are sent in pieces of about this size.
constexpr std::size_t kSendChunk = 64 * 1024;
// Exchange threads: the exchange, the engines and their drivers stay well inside this.
constexpr std::size_t kThreadStack = 1024 * 1024;
// Idle exchange threads wait this long for the next connection before they end; a few
// always stay.
constexpr auto kIdleThreadLife = std::chrono::seconds(60);
constexpr int kIdleThreadsKept = 8;
// A terminal that vanished without closing (out of radio range, switched off) while an
// exchange waits on it is found out after 30 s of silence and three unanswered probes
// 5 s apart. A live terminal answers the probes from its TCP stack, however long its
// user takes.
constexpr int kKeepAliveIdle = 30, kKeepAliveInterval = 5, kKeepAliveProbes = 3;
// Out of handles, accept is tried again after this pause instead of spinning.
constexpr auto kAcceptBackOff = milliseconds(100);
// Each kind of cut connection is logged at most once in this period, with the number of
// others of its kind since the last line.
constexpr auto kCutLogPeriod = std::chrono::seconds(10);
// Lines queued for the log beyond this are counted, not kept.
constexpr std::size_t kMaxQueuedLogLines = 4096;
// A command line named in a log line is cut to this length.
constexpr int kLoggedCommandLength = 120;

long long seconds(milliseconds d) { return (d.count() + 999) / 1000; }

// Why the listener closed a connection that the exchange did not end itself.
enum class Cut { CommandTimeout, WaitingPerAddress, ConnectionLimit, NotAllowed, ReadTimeout, WriteTimeout };
constexpr int kCutKinds = 6;

// The setting behind each kind, for the lines that count them.
const char* settingOf(Cut kind) {
    switch (kind) {
    case Cut::CommandTimeout: return "COMMAND_TIMEOUT";
    case Cut::WaitingPerAddress: return "MAX_WAITING_PER_ADDRESS";
    case Cut::ConnectionLimit: return "MAX_CONNECTIONS";
    case Cut::NotAllowed: return "ALLOW_FROM";
    case Cut::ReadTimeout: return "READ_TIMEOUT";
    case Cut::WriteTimeout: return "WRITE_TIMEOUT";
    }
    return "";
}

QString commandForLog(const QString& command) {
    if (command.isEmpty()) return QStringLiteral("(не получена)");
    return command.size() > kLoggedCommandLength ? command.left(kLoggedCommandLength) + QStringLiteral("…") : command;
}

// The line for an exchange that a stop ended before it was done.
QString stopLine(const QString& peer, const QString& command) {
    return QStringLiteral("TCPServer: обмен прерван остановкой сервера: терминал %1, команда %2")
        .arg(peer, commandForLog(command));
}

// The log lines of the listener itself. They come from the reactor and the exchange
// threads, which must not wait for the main thread to write them, so a thread of its own
// hands them to the log; it runs while there is something to send or to count. Cut
// connections are rate-limited per kind, so that a flood cannot flood the log.
class ListenerLog : public std::enable_shared_from_this<ListenerLog> {
public:
    void cut(Cut kind, const QString& line) EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        Kind& k = kinds_[int(kind)];
        const auto now = Clock::now();
        if (k.logged && now - k.last < kCutLogPeriod) {
            ++k.suppressed;
            startLocked();
            return;
        }
        QString text = line;
        if (k.suppressed > 0)
            text += QStringLiteral(" (и ещё %1 за %2 с до этого)")
                        .arg(k.suppressed)
                        .arg(seconds(std::chrono::duration_cast<milliseconds>(now - k.last)));
        k.logged = true;
        k.last = now;
        k.suppressed = 0;
        enqueueLocked(std::move(text));
    }

    void line(const QString& text) EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        enqueueLocked(text);
    }

    // On the main thread: writes what is queued and pending, and, with a pump, waits a
    // while for the line being sent (it waits for the main thread itself).
    void drain(const std::function<void()>& pump) EXCLUDES(mutex_) {
        const auto giveUp = Clock::now() + std::chrono::seconds(10);
        for (;;) {
            std::deque<QString> lines;
            bool inFlight = false;
            {
                MutexLock lock(mutex_);
                summariesLocked(Clock::now(), true);
                lines.swap(queue_);
                inFlight = sending_;
            }
            for (const QString& l : lines) LogNotice(l);
            if (!inFlight || !pump || Clock::now() > giveUp) return;
            pump();
            std::this_thread::sleep_for(milliseconds(1));
        }
    }

private:
    struct Kind {
        bool logged = false;
        Clock::time_point last{};
        long suppressed = 0;
    };

    void enqueueLocked(QString text) REQUIRES(mutex_) {
        if (queue_.size() < kMaxQueuedLogLines) queue_.push_back(std::move(text));
        startLocked();
        wake_.notify_one();
    }

    void startLocked() REQUIRES(mutex_) {
        if (threadRunning_) return;
        try {
            std::thread([self = shared_from_this()] { self->run(); }).detach();
            threadRunning_ = true;
        } catch (const std::system_error&) {
            // No thread to be had: the lines wait for the next one, or for the switch-off.
        }
    }

    // Counts whose period is over (or all, at the end) become lines of their own.
    void summariesLocked(Clock::time_point now, bool all) REQUIRES(mutex_) {
        for (int i = 0; i < kCutKinds; ++i) {
            Kind& k = kinds_[i];
            if (k.suppressed == 0 || (!all && now - k.last < kCutLogPeriod)) continue;
            const Cut kind = Cut(i);
            const QString what = kind == Cut::NotAllowed    ? QStringLiteral("не принято")
                                 : kind == Cut::ReadTimeout || kind == Cut::WriteTimeout ? QStringLiteral("прервано обменов")
                                                                                          : QStringLiteral("закрыто");
            queue_.push_back(QStringLiteral("TCPServer: ещё %1 подключений %2 по %3 за %4 с")
                                 .arg(k.suppressed)
                                 .arg(what, QString::fromLatin1(settingOf(kind)))
                                 .arg(seconds(std::chrono::duration_cast<milliseconds>(now - k.last))));
            k.last = now;
            k.suppressed = 0;
        }
    }

    // Waits for the end of the soonest period that has a count; false when none has.
    bool nextSummaryLocked(Clock::time_point* at) REQUIRES(mutex_) {
        bool any = false;
        for (const Kind& k : kinds_) {
            if (k.suppressed == 0) continue;
            const auto due = k.last + kCutLogPeriod;
            if (!any || due < *at) *at = due;
            any = true;
        }
        return any;
    }

    void run() EXCLUDES(mutex_) {
        for (;;) {
            QString text;
            {
                MutexLock lock(mutex_);
                sending_ = false;
                for (;;) {
                    summariesLocked(Clock::now(), false);
                    if (!queue_.empty()) break;
                    Clock::time_point due;
                    if (!nextSummaryLocked(&due)) {
                        threadRunning_ = false;
                        return;
                    }
                    lock.waitUntil(wake_, due, [this]() REQUIRES(mutex_) { return !queue_.empty(); });
                }
                text = std::move(queue_.front());
                queue_.pop_front();
                sending_ = true;
            }
            // Waits until the main thread has written it.
            LogNotice(text);
        }
    }

    Mutex mutex_;
    std::condition_variable wake_;  // the sending thread waits here for lines
    std::deque<QString> queue_ GUARDED_BY(mutex_);
    std::array<Kind, kCutKinds> kinds_ GUARDED_BY(mutex_);
    bool threadRunning_ GUARDED_BY(mutex_) = false;
    bool sending_ GUARDED_BY(mutex_) = false;  // a line taken from the queue is not written yet
};

// One accepted socket, shared by the reactor (while the connection waits for its command
// line), its exchange thread, a keep-alive writer of that exchange, and the switch-off,
// so that a thread still running after the switch-off wait never touches freed state.
//
// All I/O is non-blocking on the raw descriptor; an exchange thread waits in poll() with
// the deadline of its read or write. Three parts, each with its own rule:
//  - the read side (in_ and what belongs to it) is used by one thread at a time: the
//    reactor while the command line arrives, then the exchange thread (reader_);
//  - the write side (out_, failure_) by any thread under writeMutex_;
//  - whether the socket is still open, under stateMutex_, which is taken after
//    writeMutex_ when both are needed.
class Session final : public TerminalConnection {
public:
    Session(int fd, QString peer, const ConnectionLimits& limits, const std::atomic<bool>* stopFlag,
            std::shared_ptr<ListenerLog> log)
        : fd_(fd),
          peer_(std::move(peer)),
          readTimeout_(limits.readTimeout),
          writeTimeout_(limits.writeTimeout),
          stopFlag_(stopFlag),
          log_(std::move(log)) {}

    ~Session() override { closeSocket(); }

    void writeLine(const QString& text) override {
        const QByteArray utf8 = text.toUtf8();
        writeLineUtf8(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    }

    void writeLineUtf8(std::string_view line) override EXCLUDES(writeMutex_) {
        MutexLock lock(writeMutex_);
        throwIfFailed();
        out_.append(line);
        out_ += "\r\n";
        if (out_.size() >= kSendChunk) flushLocked(writeTimeout_);
    }

    void writeLineNow(const QString& text) override EXCLUDES(writeMutex_) {
        const QByteArray utf8 = text.toUtf8();
        MutexLock lock(writeMutex_);
        throwIfFailed();
        out_.append(utf8.constData(), std::size_t(utf8.size()));
        out_ += "\r\n";
        flushLocked(writeTimeout_);
    }

    void flush() override EXCLUDES(writeMutex_) {
        MutexLock lock(writeMutex_);
        flushLocked(writeTimeout_);
    }

    QString readLine() override {
        reader_.checkThread("TerminalConnection::readLine");
        flush();
        const auto deadline = Clock::now() + readTimeout_;
        for (;;) {
            if (std::optional<QString> line = takeLine()) {
                noteCommand(*line);
                return *line;
            }
            if (peerClosed_) throw LineError("Connection Closed Gracefully.");
            if (!readFailure_.isEmpty()) throw LineError(readFailure_);
            if (closed()) throw LineError("Not Connected");
            if (receive() != Received::Nothing) continue;
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                reportCut(Cut::ReadTimeout,
                          QStringLiteral("строка от терминала не пришла за %1 с (READ_TIMEOUT)").arg(seconds(readTimeout_)));
                readFailure_ = QStringLiteral("Read timed out: no line from the terminal within %1 s (READ_TIMEOUT)")
                                   .arg(seconds(readTimeout_));
                throw LineError(readFailure_);
            }
            waitFor(POLLIN, left);
        }
    }

    void disconnect() override {
        try {
            flush();
        } catch (const LineError&) {
            // The terminal is gone; nothing more to send.
        }
        closeSocket();
    }

    bool connected() override {
        reader_.checkThread("TerminalConnection::connected");
        try {
            flush();
        } catch (const LineError&) {
            return false;
        }
        if (closed() || peerClosed_ || !readFailure_.isEmpty()) return false;
        if (!in_.empty()) return true;
        char probe;
        const ssize_t n = ::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0) return false;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        return true;
    }

    QString peerAddress() override { return peer_; }

    // ---- the reactor's side ----

    // Reads what has arrived, without waiting. True once the command line is complete, or
    // cannot be: the terminal closed, the socket failed, or more than a line arrived
    // without an LF. The exchange's readLine then returns the line or reports why not.
    bool gather() {
        reader_.checkThread("Session::gather");
        for (;;) {
            const Received r = receive();
            if (r == Received::Nothing) return false;
            if (r == Received::End) return true;
            if (in_.find('\n', scanned_) != std::string::npos || in_.size() > std::size_t(TCPServer::kMaxLine) + 1)
                return true;
            scanned_ = in_.size();
        }
    }

    // The greeting goes out at once: a new connection's send buffer is empty.
    void sendGreeting() EXCLUDES(writeMutex_) {
        MutexLock lock(writeMutex_);
        flushLocked(milliseconds(0));
    }

    // From now on the session closes the socket itself (the reactor has let it go).
    void adoptSocket() EXCLUDES(stateMutex_) {
        MutexLock lock(stateMutex_);
        ownsSocket_ = true;
    }

    // The reactor closed the socket it still owned.
    void markClosed() EXCLUDES(writeMutex_, stateMutex_) {
        MutexLock write(writeMutex_);
        MutexLock state(stateMutex_);
        closed_ = true;
        if (failure_.empty()) failure_ = "Not Connected";
    }

    // ---- exchange threads and the switch-off ----

    // On the exchange thread, before the routine: the read side is its own from now on.
    void becomeReader() { reader_.adoptCurrentThread(); }

    void run(const ExchangeRoutine& routine) {
        {
            MutexLock lock(stateMutex_);
            started_ = true;
        }
        try {
            if (routine) routine(*this);
        } catch (const std::exception&) {
            // An exchange failure ends this connection only.
        }
        // Ended by the stop (exchanges end early once it is set) after taking its command,
        // and not cut already.
        if (stopFlag_ && stopFlag_->load()) {
            QString command;
            if (takeStopLine(&command, true)) log_->line(stopLine(peer_, command));
        }
        disconnect();
    }

    // Switch-off: wakes a blocked read or write with the socket shut down (it is closed by
    // the exchange's own thread). True, with the command line, when an exchange was
    // running on it.
    bool cut(QString* command) EXCLUDES(stateMutex_) {
        MutexLock lock(stateMutex_);
        if (closed_ || !ownsSocket_) return false;
        shutDown_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        return started_ && takeStopLineLocked(command, false);
    }

    void closeSocket() EXCLUDES(writeMutex_, stateMutex_) {
        MutexLock write(writeMutex_);
        MutexLock state(stateMutex_);
        if (closed_) return;
        closed_ = true;
        if (failure_.empty()) failure_ = "Not Connected";
        out_.clear();
        if (!ownsSocket_) return;  // still the reactor's: it closes it
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
    }

    const QString& peer() const { return peer_; }

private:
    enum class Received { Data, Nothing, End };

    // One non-blocking receive into in_. End: the terminal closed (peerClosed_) or the
    // socket failed (readFailure_).
    Received receive() REQUIRES(reader_) {
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            in_.append(chunk, std::size_t(n));
            return Received::Data;
        }
        if (n == 0) {
            peerClosed_ = true;
            return Received::End;
        }
        if (errno == EINTR) return Received::Data;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Received::Nothing;
        readFailure_ = QString::fromLocal8Bit(std::strerror(errno));
        return Received::End;
    }

    // The next whole line of in_, if there is one.
    std::optional<QString> takeLine() REQUIRES(reader_) {
        const std::size_t lf = in_.find('\n', scanned_);
        if (lf == std::string::npos) {
            scanned_ = in_.size();
            // One byte of slack for a CR that may still be followed by its LF.
            if (in_.size() > std::size_t(TCPServer::kMaxLine) + 1) tooLong();
            return std::nullopt;
        }
        std::size_t length = lf;
        if (length > 0 && in_[length - 1] == '\r') --length;
        if (length > std::size_t(TCPServer::kMaxLine)) tooLong();
        QString line = QString::fromUtf8(in_.data(), qsizetype(length));
        in_.erase(0, lf + 1);
        scanned_ = 0;
        return line;
    }

    [[noreturn]] void tooLong() REQUIRES(reader_) {
        in_.clear();
        scanned_ = 0;
        throw LineError("Max line length exceeded.");
    }

    // The first line read is the command: named when the exchange is cut.
    void noteCommand(const QString& line) EXCLUDES(stateMutex_) {
        MutexLock lock(stateMutex_);
        if (!commandRead_) command_ = line;
        commandRead_ = true;
    }

    // The stop's line is written once per exchange, by whoever sees the stop first.
    bool takeStopLine(QString* command, bool onlyWithCommand) EXCLUDES(stateMutex_) {
        MutexLock lock(stateMutex_);
        return takeStopLineLocked(command, onlyWithCommand);
    }

    bool takeStopLineLocked(QString* command, bool onlyWithCommand) REQUIRES(stateMutex_) {
        if (stopLogged_ || (onlyWithCommand && !commandRead_)) return false;
        stopLogged_ = true;
        *command = command_;
        return true;
    }

    QString command() EXCLUDES(stateMutex_) {
        MutexLock lock(stateMutex_);
        return command_;
    }

    bool closed() EXCLUDES(stateMutex_) {
        MutexLock lock(stateMutex_);
        return closed_ || shutDown_;
    }

    void reportCut(Cut kind, const QString& why) {
        log_->cut(kind, QStringLiteral("TCPServer: обмен с %1 прерван: %2, команда %3")
                            .arg(peer_, why, commandForLog(command())));
    }

    // Waits until the socket is ready for events or the time is up; either way the
    // caller tries again and looks at its deadline.
    void waitFor(short events, milliseconds left) {
        pollfd p{fd_, events, 0};
        const long long ms = std::min<long long>(left.count() + 1, 60 * 60 * 1000);
        ::poll(&p, 1, int(ms));
    }

    void throwIfFailed() const REQUIRES(writeMutex_) {
        if (!failure_.empty()) throw LineError(QString::fromStdString(failure_));
    }

    [[noreturn]] void fail(const std::string& text) REQUIRES(writeMutex_) {
        out_.clear();
        failure_ = text;
        throw LineError(QString::fromStdString(failure_));
    }

    // What the terminal has acknowledged of all that was ever sent to it: the kernel
    // buffers megabytes that a terminal which has stopped reading never takes.
    std::uint64_t acknowledged() REQUIRES(writeMutex_) {
        int unacknowledged = 0;
        if (::ioctl(fd_, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged < 0) return totalSent_;
        return totalSent_ - std::min<std::uint64_t>(totalSent_, std::uint64_t(unacknowledged));
    }

    // Sends everything queued. patience: the time the terminal gets to acknowledge each
    // kSendChunk bytes while the send buffer is full. A few bytes now and then do not
    // count: a terminal that has stopped reading still answers the window probes.
    void flushLocked(milliseconds patience) REQUIRES(writeMutex_) {
        throwIfFailed();
        if (out_.empty()) return;
        if (closed()) fail("Not Connected");
        std::size_t sent = 0;
        std::uint64_t ackedAtDeadline = acknowledged();
        auto deadline = Clock::now() + patience;
        while (sent < out_.size()) {
            const ssize_t n = ::send(fd_, out_.data() + sent, out_.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += std::size_t(n);
                totalSent_ += std::uint64_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                if (closed()) fail("Not Connected");
                fail(std::strerror(errno));
            }
            if (const std::uint64_t acked = acknowledged(); acked - ackedAtDeadline >= kSendChunk) {
                ackedAtDeadline = acked;
                deadline = Clock::now() + patience;
            }
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                if (patience.count() > 0)
                    reportCut(Cut::WriteTimeout, QStringLiteral("терминал не принимает данные %1 с (WRITE_TIMEOUT)")
                                                     .arg(seconds(patience)));
                fail("Write timed out: the terminal has stopped taking the reply (" + std::to_string(seconds(patience)) +
                     " s, WRITE_TIMEOUT)");
            }
            // Woken when there is room again, and each second to look at what was taken.
            waitFor(POLLOUT, std::min(left, milliseconds(1000)));
        }
        out_.clear();
    }

    const int fd_;
    const QString peer_;
    const milliseconds readTimeout_;
    const milliseconds writeTimeout_;
    const std::atomic<bool>* const stopFlag_;  // the service's; may be null
    const std::shared_ptr<ListenerLog> log_;

    ThreadRole reader_;  // the reactor, then the exchange thread
    std::string in_ GUARDED_BY(reader_);
    std::size_t scanned_ GUARDED_BY(reader_) = 0;  // in_ holds no LF before this
    bool peerClosed_ GUARDED_BY(reader_) = false;
    QString readFailure_ GUARDED_BY(reader_);

    Mutex writeMutex_;
    std::string out_ GUARDED_BY(writeMutex_);
    std::string failure_ GUARDED_BY(writeMutex_);  // once set, every write fails with it
    std::uint64_t totalSent_ GUARDED_BY(writeMutex_) = 0;

    Mutex stateMutex_ ACQUIRED_AFTER(writeMutex_);
    bool ownsSocket_ GUARDED_BY(stateMutex_) = false;  // false while the reactor's socket object holds it
    bool closed_ GUARDED_BY(stateMutex_) = false;
    bool shutDown_ GUARDED_BY(stateMutex_) = false;  // cut by the switch-off
    bool started_ GUARDED_BY(stateMutex_) = false;   // an exchange routine runs on it
    bool commandRead_ GUARDED_BY(stateMutex_) = false;
    bool stopLogged_ GUARDED_BY(stateMutex_) = false;
    QString command_ GUARDED_BY(stateMutex_);
};

// Set on the listening socket: accepted connections inherit these options on Linux, so
// they cost nothing per connection.
void configureSocket(int fd) {
    const int on = 1;
    // Replies are flushed whole before each read: no reason to hold the last segment back.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdle, sizeof kKeepAliveIdle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveInterval, sizeof kKeepAliveInterval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes, sizeof kKeepAliveProbes);
}

bool outOfHandles(const asio::error_code& ec) {
    const int e = ec.value();
    return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM;
}

// IPv4 addresses in their IPv6-mapped form count as IPv4, as in the allow list.
asio::ip::address plain(const asio::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    return a;
}

IpAddress toIpAddress(const asio::ip::address& a) {
    if (a.is_v4()) {
        const auto b = a.to_v4().to_bytes();
        return IpAddress::fromBytes(b.data(), int(b.size()));
    }
    const auto b = a.to_v6().to_bytes();
    return IpAddress::fromBytes(b.data(), int(b.size()));
}

std::string endpointText(const tcp::endpoint& e) {
    const std::string a = e.address().to_string();
    return (e.address().is_v6() ? "[" + a + "]" : a) + ":" + std::to_string(e.port());
}

}  // namespace

// What the listener's threads share; it lives as long as any of them.
//
// Threads: the owner's (the main thread: settings, switch on and off), the reactor (one
// thread running the io_context: accept, greeting, connections waiting for their command
// line and their timers), the exchange threads (reused, one per running exchange), and
// the log's sending thread. A connection is waiting (the reactor's), ready (its command
// line is there, it waits for an exchange slot), or running. At most maxExchanges run at
// once and at most maxConnections are open; at that limit the connection that has waited
// longest for its command line gives way to a new one if it lingers or its address holds
// more than its share, and otherwise the listener stops accepting and new connections
// wait in the kernel's backlog.
struct TCPServer::Impl : std::enable_shared_from_this<TCPServer::Impl> {
    // A connection waiting for its command line: the reactor's socket object, the
    // command-line timer, and its places in the waiting lists.
    struct Waiting {
        Waiting(std::shared_ptr<Session> s, tcp::socket sock, asio::ip::address a)
            : session(std::move(s)), socket(std::move(sock)), timer(socket.get_executor()), address(a) {}
        std::shared_ptr<Session> session;
        tcp::socket socket;
        asio::steady_timer timer;  // first the lingering mark, then the command-line limit
        asio::ip::address address;
        Clock::time_point since = Clock::now();
        std::list<std::shared_ptr<Waiting>>::iterator inAll;
        std::list<Waiting*>::iterator inAddress;
        bool lingering = false;
        bool done = false;  // handed over or closed; its handlers still due do nothing
    };

    // The settings at switch-on, for the reactor and the sessions; never changed after.
    struct Config {
        ConnectionLimits limits;
        std::vector<IpNetwork> allowFrom;
        const std::atomic<bool>* stopFlag = nullptr;
    };

    ThreadRole owner;  // the thread that made the listener

    mutable Mutex configMutex;
    int port GUARDED_BY(configMutex) = 0;
    int backlog GUARDED_BY(configMutex) = kDefaultBacklog;
    ConnectionLimits limits GUARDED_BY(configMutex);
    std::optional<IpAddress> listenAddress GUARDED_BY(configMutex);
    std::vector<IpNetwork> allowFrom GUARDED_BY(configMutex);
    QString refusal GUARDED_BY(configMutex);
    const std::atomic<bool>* stopFlag GUARDED_BY(configMutex) = nullptr;

    // Written by the owner's setters at any time, read by the reactor and the pool.
    std::atomic<int> maxExchanges{kDefaultMaxExchanges};
    std::atomic<int> maxConnections{kDefaultMaxConnections};
    // Written by the owner at switch on and off; read by every thread (the greeting asks).
    std::atomic<bool> active{false};
    std::atomic<int> boundPort{0};

    Mutex routineMutex;
    ExchangeRoutine routine GUARDED_BY(routineMutex);
    GreetingRoutine greeting GUARDED_BY(routineMutex);
    std::function<void()> pump GUARDED_BY(routineMutex);

    const std::shared_ptr<ListenerLog> log = std::make_shared<ListenerLog>();

    // Declared before everything that holds sockets or timers bound to it.
    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work GUARDED_BY(owner);
    std::thread reactorThread GUARDED_BY(owner);

    ThreadRole reactor;  // the thread running io, from switch-on to switch-off
    std::shared_ptr<const Config> config GUARDED_BY(reactor);
    std::unique_ptr<tcp::acceptor> acceptor GUARDED_BY(reactor);
    asio::steady_timer acceptRetry GUARDED_BY(reactor){io};
    bool accepting GUARDED_BY(reactor) = false;  // an accept is under way
    std::deque<tcp::socket> held GUARDED_BY(reactor);  // accepted, not yet served
    bool shortOfHandles GUARDED_BY(reactor) = false;
    std::list<std::shared_ptr<Waiting>> waiting GUARDED_BY(reactor);  // longest waiting first
    std::unordered_map<asio::ip::address, std::list<Waiting*>> waitingByAddress GUARDED_BY(reactor);
    // How many wait; for the status figures, written by the reactor.
    std::atomic<int> waitingCount{0};

    // The exchange slots.
    Mutex mutex;
    std::condition_variable workReady;  // idle exchange threads wait here
    std::unordered_set<std::shared_ptr<Session>> sessions GUARDED_BY(mutex);  // every open connection
    std::unordered_set<std::shared_ptr<Session>> exchanges GUARDED_BY(mutex);  // handed to an exchange thread
    std::deque<std::shared_ptr<Session>> ready GUARDED_BY(mutex);
    std::deque<std::shared_ptr<Session>> pending GUARDED_BY(mutex);  // handed to a thread, not yet taken
    std::atomic<int> running{0};  // exchanges handed to threads; written under mutex, read anywhere
    int threads GUARDED_BY(mutex) = 0;
    int idleThreads GUARDED_BY(mutex) = 0;
    bool stopping GUARDED_BY(mutex) = false;
    bool acceptPaused GUARDED_BY(mutex) = false;  // the reactor waits for a connection to end

    ExchangeRoutine currentRoutine() EXCLUDES(routineMutex) {
        MutexLock lock(routineMutex);
        return routine;
    }

    GreetingRoutine currentGreeting() EXCLUDES(routineMutex) {
        MutexLock lock(routineMutex);
        return greeting;
    }

    // ---- exchange threads ----

    static void* threadMain(void* arg) {
        std::unique_ptr<std::shared_ptr<Impl>> self(static_cast<std::shared_ptr<Impl>*>(arg));
        (*self)->workerLoop();
        return nullptr;
    }

    void workerLoop() EXCLUDES(mutex) {
        for (;;) {
            std::shared_ptr<Session> session;
            {
                MutexLock lock(mutex);
                ++idleThreads;
                const bool woke = lock.waitFor(workReady, kIdleThreadLife,
                                               [&]() REQUIRES(mutex) { return !pending.empty() || stopping; });
                --idleThreads;
                if (stopping || (!woke && threads > kIdleThreadsKept)) {
                    --threads;
                    return;
                }
                if (!woke) continue;
                session = std::move(pending.front());
                pending.pop_front();
            }
            session->becomeReader();
            try {
                session->run(currentRoutine());
            } catch (...) {
                // The top of the thread: whatever the routine threw ends its connection only.
                session->closeSocket();
            }
            MutexLock lock(mutex);
            exchanges.erase(session);
            --running;
            removeLocked(session);
            startReady();
        }
    }

    // Ready sessions go to exchange threads while slots are free.
    void startReady() REQUIRES(mutex) {
        while (!ready.empty() && running.load() < maxExchanges.load()) {
            std::shared_ptr<Session> s = std::move(ready.front());
            ready.pop_front();
            exchanges.insert(s);
            pending.push_back(std::move(s));
            ++running;
            // As many threads as running exchanges: one that is busy takes the next
            // session as soon as it is done, so threads never outnumber the limit.
            if (threads >= running.load()) {
                workReady.notify_one();
                continue;
            }
            if (!spawnThread() && threads == 0) {
                // No thread at all: the connection cannot be served.
                std::shared_ptr<Session> lost = std::move(pending.back());
                pending.pop_back();
                exchanges.erase(lost);
                --running;
                lost->closeSocket();
                removeLocked(lost);
            }
            // Else a running thread takes it when it is done.
        }
    }

    bool spawnThread() REQUIRES(mutex) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, kThreadStack);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        auto* arg = new std::shared_ptr<Impl>(shared_from_this());
        pthread_t id;
        const int rc = pthread_create(&id, &attr, &Impl::threadMain, arg);
        pthread_attr_destroy(&attr);
        if (rc != 0) {
            delete arg;
            return false;
        }
        ++threads;
        return true;
    }

    void makeReady(std::shared_ptr<Session> session) EXCLUDES(mutex) {
        MutexLock lock(mutex);
        ready.push_back(std::move(session));
        startReady();
    }

    // A connection has ended; a paused accept goes on.
    void removeLocked(const std::shared_ptr<Session>& s) REQUIRES(mutex) {
        sessions.erase(s);
        if (acceptPaused && active && int(sessions.size()) < maxConnections.load()) {
            acceptPaused = false;
            // Weak: a post that comes after the switch-off stays queued, and must not keep
            // the listener alive from its own queue.
            asio::post(io, [weak = weak_from_this()] {
                const std::shared_ptr<Impl> self = weak.lock();
                if (!self) return;
                self->reactor.checkThread("TCPServer accept");
                self->startAccept();
            });
        }
    }

    void remove(const std::shared_ptr<Session>& s) EXCLUDES(mutex) {
        MutexLock lock(mutex);
        removeLocked(s);
    }

    // ---- the reactor ----

    void reactorLoop() {
        reactor.adoptCurrentThread();
        for (;;) {
            try {
                io.run();
                return;
            } catch (...) {
                // The top of the thread: a handler's failure ends that handler only.
            }
        }
    }

    // Serves the connections accepted so far while there is room, then accepts the next.
    void startAccept() REQUIRES(reactor) {
        if (!acceptor || !active) return;
        while (!held.empty()) {
            if (!roomOrPause()) return;
            tcp::socket socket = std::move(held.front());
            held.pop_front();
            admit(std::move(socket));
        }
        if (accepting || !roomOrPause()) return;
        accepting = true;
        acceptor->async_accept([self = shared_from_this()](const asio::error_code& ec, tcp::socket socket) {
            self->reactor.checkThread("TCPServer accept");
            self->accepting = false;
            self->accepted(ec, std::move(socket));
        });
    }

    // Room for one more connection: below the limit, or a lingering one that can give
    // way. Without room the reactor pauses until a connection ends or the longest waiting
    // one starts to linger.
    bool roomOrPause() REQUIRES(reactor) EXCLUDES(mutex) {
        MutexLock lock(mutex);
        if (int(sessions.size()) < maxConnections.load() || canGiveWay()) return true;
        acceptPaused = true;
        return false;
    }

    // The connection that has waited longest gives way when it lingers, or when its
    // address holds more waiting connections than its share (a flood of new ones).
    bool canGiveWay() REQUIRES(reactor) {
        if (waiting.empty()) return false;
        const Waiting& oldest = *waiting.front();
        const auto same = waitingByAddress.find(oldest.address);
        return oldest.lingering || (same != waitingByAddress.end() &&
                                    int(same->second.size()) > std::max(1, config->limits.maxWaitingPerAddress));
    }

    void accepted(const asio::error_code& ec, tcp::socket socket) REQUIRES(reactor) {
        if (!active || ec == asio::error::operation_aborted) return;
        if (ec) {
            if (outOfHandles(ec) && !shortOfHandles) {
                shortOfHandles = true;
                log->line(QStringLiteral("TCPServer: подключение не принято: ") + QString::fromLocal8Bit(ec.message().c_str()));
            }
            acceptRetry.expires_after(outOfHandles(ec) ? kAcceptBackOff : milliseconds(1));
            acceptRetry.async_wait([self = shared_from_this()](const asio::error_code& e) {
                self->reactor.checkThread("TCPServer accept");
                if (!e) self->startAccept();
            });
            return;
        }
        shortOfHandles = false;
        // The room checked before the accept may be gone since (the connection that could
        // give way has sent its line): then it waits here, ungreeted, as in the backlog.
        held.push_back(std::move(socket));
        startAccept();
    }

    void admit(tcp::socket socket) REQUIRES(reactor) {
        asio::error_code ec;
        const tcp::endpoint peer = socket.remote_endpoint(ec);
        if (ec) return;  // gone already; the socket closes with this scope
        const asio::ip::address address = plain(peer.address());
        const QString peerText = QString::fromStdString(address.to_string());
        if (!allowed(address)) {
            log->cut(Cut::NotAllowed,
                     QStringLiteral("TCPServer: подключение %1 не принято: адрес не входит в ALLOW_FROM").arg(peerText));
            return;
        }
        socket.non_blocking(true, ec);
        if (ec) return;

        auto session = std::make_shared<Session>(socket.native_handle(), peerText, config->limits, config->stopFlag, log);
        {
            MutexLock lock(mutex);
            sessions.insert(session);
        }
        if (int(openCount()) > maxConnections.load() && canGiveWay()) closeLongestWaiting();

        const GreetingRoutine greet = currentGreeting();
        if (!greet) {
            socket.release(ec);
            session->adoptSocket();
            makeReady(std::move(session));
            return;
        }
        bool goOn = false;
        try {
            goOn = greet(*session);
            session->sendGreeting();
        } catch (const std::exception&) {
            goOn = false;
        }
        if (!goOn) {
            socket.close(ec);
            session->markClosed();
            remove(session);
            return;
        }
        park(std::move(session), std::move(socket), address);
    }

    bool allowed(const asio::ip::address& address) REQUIRES(reactor) {
        if (config->allowFrom.empty()) return true;
        const IpAddress a = toIpAddress(address);
        for (const IpNetwork& n : config->allowFrom)
            if (n.contains(a)) return true;
        return false;
    }

    std::size_t openCount() EXCLUDES(mutex) {
        MutexLock lock(mutex);
        return sessions.size();
    }

    // Greeted connections wait here, without a thread, until the terminal has sent its
    // command line.
    void park(std::shared_ptr<Session> session, tcp::socket socket, const asio::ip::address& address)
        REQUIRES(reactor) {
        auto w = std::make_shared<Waiting>(std::move(session), std::move(socket), address);
        w->inAll = waiting.insert(waiting.end(), w);
        std::list<Waiting*>& same = waitingByAddress[address];
        w->inAddress = same.insert(same.end(), w.get());
        waitingCount = int(waiting.size());

        const ConnectionLimits& limits = config->limits;
        if (limits.lingerAfter < limits.commandTimeout) {
            w->timer.expires_at(w->since + limits.lingerAfter);
            w->timer.async_wait([self = shared_from_this(), w](const asio::error_code& ec) {
                self->reactor.checkThread("TCPServer lingering");
                if (ec || w->done) return;
                self->linger(w);
            });
        } else {
            awaitCommandTimeout(w);
        }
        waitForLine(w);
    }

    void awaitCommandTimeout(const std::shared_ptr<Waiting>& w) REQUIRES(reactor) {
        const milliseconds limit = config->limits.commandTimeout;
        w->timer.expires_at(w->since + limit);
        w->timer.async_wait([self = shared_from_this(), w, limit](const asio::error_code& ec) {
            self->reactor.checkThread("TCPServer command timer");
            if (ec || w->done) return;
            self->close(*w, Cut::CommandTimeout,
                        QStringLiteral("командная строка не пришла за %1 с (COMMAND_TIMEOUT)").arg(seconds(limit)));
        });
    }

    // The connection has waited long enough that no terminal is behind it: its address's
    // lingering ones are capped, and it may give way to a new one at the connection limit.
    void linger(const std::shared_ptr<Waiting>& w) REQUIRES(reactor) {
        w->lingering = true;
        awaitCommandTimeout(w);
        const int cap = std::max(1, config->limits.maxWaitingPerAddress);
        const std::list<Waiting*>& same = waitingByAddress[w->address];
        // The lingering ones are the oldest, at the front.
        int lingering = 0;
        for (auto it = same.begin(); it != same.end() && (*it)->lingering && lingering <= cap; ++it) ++lingering;
        if (lingering > cap)
            close(*same.front(), Cut::WaitingPerAddress,
                  QStringLiteral("с этого адреса команды ждут уже %1 подключений (MAX_WAITING_PER_ADDRESS)").arg(cap));
        startAccept();  // paused at the connection limit, it may go on now
    }

    void waitForLine(const std::shared_ptr<Waiting>& w) REQUIRES(reactor) {
        w->socket.async_wait(tcp::socket::wait_read, [self = shared_from_this(), w](const asio::error_code& ec) {
            self->reactor.checkThread("TCPServer wait");
            if (w->done) return;
            // A failed wait is left to the exchange's read to report.
            if (!ec && !w->session->gather()) return self->waitForLine(w);
            self->handOver(*w);
        });
    }

    void unlink(Waiting& w) REQUIRES(reactor) {
        w.done = true;
        w.timer.cancel();
        auto byAddress = waitingByAddress.find(w.address);
        byAddress->second.erase(w.inAddress);
        if (byAddress->second.empty()) waitingByAddress.erase(byAddress);
        waiting.erase(w.inAll);  // may free w: nothing after this
        waitingCount = int(waiting.size());
    }

    void handOver(Waiting& w) REQUIRES(reactor) {
        std::shared_ptr<Session> session = w.session;
        asio::error_code ec;
        w.socket.release(ec);
        session->adoptSocket();
        unlink(w);
        makeReady(std::move(session));
    }

    // Closes a waiting connection; why is empty at switch-off, which logs nothing.
    void close(Waiting& w, Cut kind, const QString& why) REQUIRES(reactor) {
        std::shared_ptr<Session> session = w.session;
        asio::error_code ec;
        w.socket.close(ec);
        session->markClosed();
        if (!why.isEmpty())
            log->cut(kind, QStringLiteral("TCPServer: подключение %1 закрыто: %2").arg(session->peer(), why));
        unlink(w);
        remove(session);
    }

    void closeLongestWaiting() REQUIRES(reactor) {
        if (waiting.empty()) return;
        close(*waiting.front(), Cut::ConnectionLimit,
              QStringLiteral("открыто %1 подключений (MAX_CONNECTIONS), оно дольше всех ждало командной строки")
                  .arg(maxConnections.load()));
    }

    // At switch-off: no more accepts, the waiting connections closed.
    void closeDown() REQUIRES(reactor) {
        asio::error_code ec;
        if (acceptor) acceptor->close(ec);
        acceptor.reset();
        acceptRetry.cancel();
        held.clear();
        while (!waiting.empty()) close(*waiting.front(), Cut::CommandTimeout, QString());
        config.reset();
    }

    // ---- switching on and off, on the owner's thread ----

    void switchOn() REQUIRES(owner) {
        std::shared_ptr<Config> c = std::make_shared<Config>();
        std::optional<IpAddress> address;
        int portNumber = 0, backlogSize = 0;
        {
            MutexLock lock(configMutex);
            if (!refusal.isEmpty()) throw Error::refused(refusal);
            c->limits = limits;
            c->allowFrom = allowFrom;
            c->stopFlag = stopFlag;
            address = listenAddress;
            portNumber = port;
            backlogSize = backlog;
        }
        asio::ip::address bindAddress = asio::ip::address_v4::any();
        if (address) {
            if (address->isV4()) {
                asio::ip::address_v4::bytes_type b;
                std::copy(address->bytes(), address->bytes() + 4, b.begin());
                bindAddress = asio::ip::address_v4(b);
            } else {
                asio::ip::address_v6::bytes_type b;
                std::copy(address->bytes(), address->bytes() + 16, b.begin());
                bindAddress = asio::ip::address_v6(b);
            }
        }
        const tcp::endpoint endpoint(bindAddress, asio::ip::port_type(portNumber));
        auto a = std::make_unique<tcp::acceptor>(io);
        asio::error_code ec;
        a->open(endpoint.protocol(), ec);
        if (!ec) a->set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) configureSocket(a->native_handle());
        if (!ec) a->bind(endpoint, ec);
        if (!ec) a->listen(backlogSize, ec);
        if (ec) throw Error::io(QString::fromStdString(endpointText(endpoint) + ": " + ec.message()));
        boundPort = a->local_endpoint(ec).port();

        active = true;
        io.restart();
        work.emplace(io.get_executor());
        asio::post(io, [self = shared_from_this(), a = std::shared_ptr<tcp::acceptor>(std::move(a)), c]() mutable {
            self->reactor.checkThread("TCPServer switch-on");
            self->config = std::move(c);
            self->acceptor.reset(new tcp::acceptor(std::move(*a)));
            self->startAccept();
        });
        reactorThread = std::thread([self = shared_from_this()] { self->reactorLoop(); });
    }

    void waitWhile(const std::function<bool()>& busy, Clock::time_point deadline, const std::function<void()>& waitPump) {
        while (busy() && Clock::now() < deadline) {
            if (waitPump) waitPump();
            std::this_thread::sleep_for(milliseconds(2));
        }
    }

    void switchOff(const std::function<void()>& waitPump) REQUIRES(owner) {
        active = false;
        // No new exchange from here on: the reactor closes the listening socket and the
        // connections still waiting for their command line.
        auto closedDown = std::make_shared<std::atomic<bool>>(false);
        asio::post(io, [self = shared_from_this(), closedDown] {
            self->reactor.checkThread("TCPServer switch-off");
            self->closeDown();
            *closedDown = true;
        });
        waitWhile([&] { return !closedDown->load(); }, Clock::time_point::max(), waitPump);
        work.reset();
        // The reactor never waits for this thread, so it ends as soon as its last
        // handlers (those of the sockets just closed) have run.
        if (reactorThread.joinable()) reactorThread.join();
        boundPort = 0;

        // Connections waiting for a slot are closed; every running exchange is cut (its
        // reads and writes fail at once), with a line naming the command and the
        // terminal, so that a download that ends early is seen in the log.
        std::vector<std::shared_ptr<Session>> cut;
        {
            MutexLock lock(mutex);
            for (const auto& s : ready) {
                s->closeSocket();
                sessions.erase(s);
            }
            ready.clear();
            cut.assign(exchanges.begin(), exchanges.end());
        }
        // This is where an exchange that has begun its commit would be left alone, to be
        // closed by its own thread once the commit and its reply are done.
        for (const auto& s : cut) {
            QString command;
            if (s->cut(&command)) LogNotice(stopLine(s->peer(), command));
        }
        cut.clear();
        waitWhile(
            [this] {
                MutexLock lock(mutex);
                return !sessions.empty();
            },
            Clock::now() + milliseconds(kTerminateWaitMs), waitPump);
        log->drain(waitPump);
    }

    void stopThreads() EXCLUDES(mutex) {
        MutexLock lock(mutex);
        stopping = true;
        workReady.notify_all();
    }
};

TCPServer::TCPServer() : impl_(std::make_shared<Impl>()) {}

TCPServer::~TCPServer() {
    if (impl_->active) {
        impl_->owner.checkThread("TCPServer::~TCPServer");
        impl_->switchOff({});
    }
    impl_->stopThreads();
}

void TCPServer::setPort(int port) {
    MutexLock lock(impl_->configMutex);
    impl_->port = port;
}

int TCPServer::port() const {
    MutexLock lock(impl_->configMutex);
    return impl_->port;
}

int TCPServer::boundPort() const { return impl_->active ? impl_->boundPort.load() : 0; }

void TCPServer::setBacklog(int backlog) {
    MutexLock lock(impl_->configMutex);
    impl_->backlog = backlog > 0 ? backlog : kDefaultBacklog;
}

int TCPServer::backlog() const {
    MutexLock lock(impl_->configMutex);
    return impl_->backlog;
}

void TCPServer::setLimits(const ConnectionLimits& limits) {
    MutexLock lock(impl_->configMutex);
    impl_->limits = limits;
}

ConnectionLimits TCPServer::limits() const {
    MutexLock lock(impl_->configMutex);
    return impl_->limits;
}

void TCPServer::setListenAddress(std::optional<IpAddress> address) {
    MutexLock lock(impl_->configMutex);
    impl_->listenAddress = std::move(address);
}

void TCPServer::setAllowFrom(std::vector<IpNetwork> networks) {
    MutexLock lock(impl_->configMutex);
    impl_->allowFrom = std::move(networks);
}

void TCPServer::refuseToOpen(const QString& reason) {
    MutexLock lock(impl_->configMutex);
    impl_->refusal = reason;
}

void TCPServer::setStopFlag(const std::atomic<bool>* stopFlag) {
    MutexLock lock(impl_->configMutex);
    impl_->stopFlag = stopFlag;
}

void TCPServer::setMaxExchanges(int count) { impl_->maxExchanges = count > 0 ? count : kDefaultMaxExchanges; }
int TCPServer::maxExchanges() const { return impl_->maxExchanges; }
void TCPServer::setMaxConnections(int count) { impl_->maxConnections = count > 0 ? count : kDefaultMaxConnections; }
int TCPServer::maxConnections() const { return impl_->maxConnections; }
int TCPServer::runningExchanges() const { return impl_->running; }
int TCPServer::waitingConnections() const { return impl_->waitingCount; }

int TCPServer::openConnections() const {
    MutexLock lock(impl_->mutex);
    return int(impl_->sessions.size());
}

void TCPServer::setActive(bool on) {
    impl_->owner.checkThread("TCPServer::setActive");
    if (on == impl_->active) return;
    if (on) {
        impl_->switchOn();
        return;
    }
    std::function<void()> pump;
    {
        MutexLock lock(impl_->routineMutex);
        pump = impl_->pump;
    }
    impl_->switchOff(pump);
}

bool TCPServer::active() const { return impl_->active; }

void TCPServer::setExecute(ExchangeRoutine routine) {
    MutexLock lock(impl_->routineMutex);
    impl_->routine = std::move(routine);
}

void TCPServer::setGreeting(GreetingRoutine greeting) {
    MutexLock lock(impl_->routineMutex);
    impl_->greeting = std::move(greeting);
}

void TCPServer::detachExecute() {
    MutexLock lock(impl_->routineMutex);
    impl_->routine = nullptr;
    impl_->greeting = nullptr;
}

void TCPServer::setWaitPump(std::function<void()> pump) {
    MutexLock lock(impl_->routineMutex);
    impl_->pump = std::move(pump);
}

}  // namespace zldr
