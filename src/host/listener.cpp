#include "host/listener.h"

#include "host/notices.h"

#include <asio.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace zldr {

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Replies are sent in pieces of about this size.
constexpr std::size_t kSendChunk = 64 * 1024;
// Exchange threads: the exchange, the engines and their drivers stay well inside this.
constexpr std::size_t kThreadStack = 1024 * 1024;
// Idle exchange threads wait this long for the next connection before they end; a few
// always stay.
constexpr auto kIdleThreadLife = std::chrono::seconds(60);
constexpr int kIdleThreadsKept = 8;

// One accepted socket. Shared by the exchange thread and the listener's switch-off, so
// a thread still running after the switch-off wait never touches freed state.
class Session final : public TerminalConnection {
public:
    explicit Session(tcp::socket socket) : socket_(std::move(socket)) {}

    void writeLine(const QString& text) override {
        const QByteArray utf8 = text.toUtf8();
        writeLineUtf8(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    }

    void writeLineUtf8(std::string_view line) override {
        std::lock_guard lock(writeMutex_);
        throwIfFailed();
        out_.append(line);
        out_ += "\r\n";
        if (out_.size() >= kSendChunk) flushLocked();
    }

    void writeLineNow(const QString& text) override {
        const QByteArray utf8 = text.toUtf8();
        std::lock_guard lock(writeMutex_);
        throwIfFailed();
        out_.append(utf8.constData(), std::size_t(utf8.size()));
        out_ += "\r\n";
        flushLocked();
    }

    void flush() override {
        std::lock_guard lock(writeMutex_);
        flushLocked();
    }

    QString readLine() override {
        flush();
        for (;;) {
            const std::size_t lf = in_.find('\n', scanned_);
            if (lf != std::string::npos) {
                std::size_t length = lf;
                if (length > 0 && in_[length - 1] == '\r') --length;
                if (length > std::size_t(TCPServer::kMaxLine)) {
                    in_.clear();
                    scanned_ = 0;
                    throw LineError("Max line length exceeded.");
                }
                QString line = QString::fromUtf8(in_.data(), qsizetype(length));
                in_.erase(0, lf + 1);
                scanned_ = 0;
                return line;
            }
            scanned_ = in_.size();
            // One byte of slack for a CR that may still be followed by its LF.
            if (in_.size() > std::size_t(TCPServer::kMaxLine) + 1) {
                in_.clear();
                scanned_ = 0;
                throw LineError("Max line length exceeded.");
            }
            if (peerClosed_) throw LineError("Connection Closed Gracefully.");
            char chunk[4096];
            asio::error_code ec;
            const std::size_t n = socket_.read_some(asio::buffer(chunk), ec);
            if (ec == asio::error::eof) {
                peerClosed_ = true;
                throw LineError("Connection Closed Gracefully.");
            }
            if (ec) throw LineError(ec.message());
            in_.append(chunk, n);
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
        try {
            flush();
        } catch (const LineError&) {
            return false;
        }
        std::lock_guard lock(stateMutex_);
        if (!socket_.is_open() || peerClosed_ || shutDown_) return false;
        if (!in_.empty()) return true;
        char probe;
        const ssize_t n = ::recv(socket_.native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0) return false;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        return true;
    }

    QString peerAddress() override {
        std::lock_guard lock(stateMutex_);
        asio::error_code ec;
        const tcp::endpoint peer = socket_.remote_endpoint(ec);
        return ec ? QString() : QString::fromStdString(peer.address().to_string());
    }

    // Wakes a blocked read or write; the socket itself is closed by the session's thread.
    void shutdown() {
        std::lock_guard lock(stateMutex_);
        if (!socket_.is_open()) return;
        shutDown_ = true;
        asio::error_code ec;
        socket_.shutdown(tcp::socket::shutdown_both, ec);
    }

    void closeSocket() {
        std::lock_guard write(writeMutex_);
        std::lock_guard lock(stateMutex_);
        if (!socket_.is_open()) return;
        asio::error_code ec;
        socket_.shutdown(tcp::socket::shutdown_both, ec);
        socket_.close(ec);
    }

    int handle() { return socket_.native_handle(); }

    void run(const ExchangeRoutine& routine) {
        try {
            if (routine) routine(*this);
        } catch (...) {
            // An exchange failure ends this connection only.
        }
        disconnect();
    }

private:
    void throwIfFailed() const {
        if (!failure_.empty()) throw LineError(failure_);
    }

    void flushLocked() {
        throwIfFailed();
        if (out_.empty()) return;
        asio::error_code ec;
        if (!socket_.is_open()) ec = asio::error::not_connected;
        else asio::write(socket_, asio::buffer(out_), ec);
        out_.clear();
        if (ec) {
            failure_ = ec == asio::error::not_connected ? "Not Connected" : ec.message();
            throw LineError(failure_);
        }
    }

    tcp::socket socket_;
    std::mutex writeMutex_;
    std::mutex stateMutex_;
    std::string out_;
    std::string failure_;
    std::string in_;
    std::size_t scanned_ = 0;
    bool peerClosed_ = false;
    bool shutDown_ = false;
};

// Set on the listening socket: accepted connections inherit these options on Linux, so
// they cost nothing per connection.
void configureSocket(int fd) {
    const int on = 1;
    // Replies are flushed whole before each read: no reason to hold the last segment back.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A terminal that vanished without closing (out of radio range, switched off) is found
    // out after a few minutes instead of holding its exchange for good. A live terminal that
    // simply sends nothing is never cut off.
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    const int idle = 120, interval = 20, count = 6;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

bool outOfHandles(const asio::error_code& ec) {
    const int e = ec.value();
    return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM;
}

}  // namespace

// What the listener's threads share; it lives as long as any of them.
//
// A connection goes through three stages: greeted and waiting for its first line
// (parked: no thread, only its socket in an epoll set), ready (its first bytes arrived,
// waiting for a free exchange slot), running (on an exchange thread). At most
// maxExchanges run at once and at most maxConnections are open; beyond that the
// listener stops accepting and new connections wait in the kernel's backlog.
struct TCPServer::Impl : std::enable_shared_from_this<TCPServer::Impl> {
    int port = 0;
    int boundPort = 0;
    int backlog = kDefaultBacklog;
    std::atomic<int> maxExchanges{kDefaultMaxExchanges};
    std::atomic<int> maxConnections{kDefaultMaxConnections};
    std::atomic<bool> active{false};

    std::mutex routineMutex;
    ExchangeRoutine routine;
    GreetingRoutine greeting;
    std::function<void()> pump;

    asio::io_context io;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::thread acceptThread;
    std::atomic<bool> acceptDone{true};

    std::mutex mutex;
    std::condition_variable roomFree;   // the acceptor waits here at the connection limit
    std::condition_variable workReady;  // idle exchange threads wait here
    std::unordered_set<std::shared_ptr<Session>> sessions;  // every open connection
    std::unordered_map<int, std::shared_ptr<Session>> parked;
    std::deque<std::shared_ptr<Session>> ready;
    std::deque<std::shared_ptr<Session>> pending;  // handed to a thread, not yet taken
    std::atomic<int> running{0};
    int threads = 0;
    int idleThreads = 0;
    bool stopping = false;

    int epoll = -1;
    int wakeFd = -1;
    std::thread parkThread;

    ~Impl() {
        if (epoll >= 0) ::close(epoll);
        if (wakeFd >= 0) ::close(wakeFd);
    }

    ExchangeRoutine currentRoutine() {
        std::lock_guard lock(routineMutex);
        return routine;
    }

    GreetingRoutine currentGreeting() {
        std::lock_guard lock(routineMutex);
        return greeting;
    }

    static void* threadMain(void* arg) {
        std::unique_ptr<std::shared_ptr<Impl>> self(static_cast<std::shared_ptr<Impl>*>(arg));
        (*self)->workerLoop();
        return nullptr;
    }

    void workerLoop() {
        std::unique_lock lock(mutex);
        for (;;) {
            ++idleThreads;
            const bool woke = workReady.wait_for(lock, kIdleThreadLife, [&] { return !pending.empty() || stopping; });
            --idleThreads;
            if (stopping) break;
            if (!woke) {
                if (threads > kIdleThreadsKept) break;
                continue;
            }
            std::shared_ptr<Session> session = std::move(pending.front());
            pending.pop_front();
            lock.unlock();
            session->run(currentRoutine());
            lock.lock();
            sessions.erase(session);
            session.reset();
            --running;
            startReady();
            roomFree.notify_one();
        }
        --threads;
    }

    // With mutex held: ready sessions go to exchange threads while slots are free.
    void startReady() {
        while (!ready.empty() && running.load() < maxExchanges.load()) {
            pending.push_back(std::move(ready.front()));
            ready.pop_front();
            ++running;
            // As many threads as running exchanges: one that is busy takes the next
            // session as soon as it is done, so threads never outnumber the limit.
            if (threads >= running.load()) {
                workReady.notify_one();
                continue;
            }
            if (!spawnThread() && threads == 0) {
                // No thread at all: the connection cannot be served.
                std::shared_ptr<Session> s = std::move(pending.back());
                pending.pop_back();
                sessions.erase(s);
                --running;
                s->closeSocket();
            }
            // Else a running thread takes it when it is done.
        }
    }

    bool spawnThread() {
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

    // A connection whose first bytes (or its close) have arrived.
    void makeReady(std::shared_ptr<Session> session) {
        std::lock_guard lock(mutex);
        ready.push_back(std::move(session));
        startReady();
    }

    // Greeted connections wait here, without a thread, until the terminal sends.
    void park(const std::shared_ptr<Session>& session) {
        const int fd = session->handle();
        {
            std::lock_guard lock(mutex);
            parked.emplace(fd, session);
        }
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
        ev.data.fd = fd;
        if (::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev) != 0) unpark(fd);
    }

    void unpark(int fd) {
        std::shared_ptr<Session> s;
        {
            std::lock_guard lock(mutex);
            auto it = parked.find(fd);
            if (it == parked.end()) return;
            s = std::move(it->second);
            parked.erase(it);
        }
        // One-shot: the socket stays in the set, disarmed, until it is closed.
        makeReady(std::move(s));
    }

    void parkLoop() {
        epoll_event events[64];
        for (;;) {
            const int n = ::epoll_wait(epoll, events, 64, -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                return;
            }
            for (int i = 0; i < n; ++i) {
                if (events[i].data.fd == wakeFd) return;
                unpark(events[i].data.fd);
            }
        }
    }

    void startParking() {
        if (epoll >= 0) return;
        epoll = ::epoll_create1(EPOLL_CLOEXEC);
        wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = wakeFd;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, wakeFd, &ev);
        parkThread = std::thread([self = shared_from_this()] { self->parkLoop(); });
        parkThread.detach();
    }

    void acceptLoop() {
        bool shortOfHandles = false;
        while (active) {
            {
                std::unique_lock lock(mutex);
                // At the limits, connections wait in the backlog until one ends.
                roomFree.wait(lock, [&] { return !active || int(sessions.size()) < maxConnections.load(); });
            }
            if (!active) break;
            tcp::socket socket(io);
            asio::error_code ec;
            acceptor->accept(socket, ec);
            if (!active) break;
            if (ec) {
                if (outOfHandles(ec) && !shortOfHandles) {
                    shortOfHandles = true;
                    LogNotice(QStringLiteral("TCPServer: подключение не принято: ") +
                              QString::fromLocal8Bit(ec.message().c_str()));
                }
                // Out of descriptors and the like: back off instead of spinning.
                std::this_thread::sleep_for(std::chrono::milliseconds(outOfHandles(ec) ? 100 : 1));
                continue;
            }
            shortOfHandles = false;
            auto session = std::make_shared<Session>(std::move(socket));
            {
                std::lock_guard lock(mutex);
                sessions.insert(session);
            }
            const GreetingRoutine greet = currentGreeting();
            if (!greet) {
                makeReady(std::move(session));
                continue;
            }
            bool goOn = false;
            try {
                goOn = greet(*session);
                session->flush();
            } catch (...) {
                goOn = false;
            }
            if (goOn) {
                park(session);
                continue;
            }
            session->disconnect();
            std::lock_guard lock(mutex);
            sessions.erase(session);
            roomFree.notify_one();
        }
        acceptDone = true;
    }

    void switchOn() {
        auto a = std::make_unique<tcp::acceptor>(io);
        asio::error_code ec;
        const tcp::endpoint endpoint(asio::ip::address_v4::any(), asio::ip::port_type(port));
        a->open(endpoint.protocol(), ec);
        if (!ec) a->set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) configureSocket(a->native_handle());
        if (!ec) a->bind(endpoint, ec);
        if (!ec) a->listen(backlog, ec);
        if (ec) throw std::runtime_error(ec.message());
        boundPort = a->local_endpoint(ec).port();
        acceptor = std::move(a);
        startParking();
        active = true;
        acceptDone = false;
        acceptThread = std::thread([self = shared_from_this()] { self->acceptLoop(); });
    }

    void waitWhile(const std::function<bool()>& busy, Clock::time_point deadline, const std::function<void()>& waitPump) {
        while (busy() && Clock::now() < deadline) {
            if (waitPump) waitPump();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    void switchOff(const std::function<void()>& waitPump) {
        active = false;
        {
            std::lock_guard lock(mutex);
            roomFree.notify_all();
        }
        // No new exchange from here on: the listening socket closes at once. On Linux
        // shutting a listening socket down wakes a blocked accept.
        if (acceptor) ::shutdown(acceptor->native_handle(), SHUT_RDWR);
        // The accepting thread may be handing a line to the log: keep the notices going.
        waitWhile([this] { return !acceptDone.load(); }, Clock::time_point::max(), waitPump);
        if (acceptThread.joinable()) acceptThread.join();
        if (acceptor) {
            asio::error_code ec;
            acceptor->close(ec);
            acceptor.reset();
        }

        // Closing every connection ends the running exchanges' reads and writes, and makes
        // the parked ones ready, so that they end too.
        std::vector<std::shared_ptr<Session>> open;
        {
            std::lock_guard lock(mutex);
            open.assign(sessions.begin(), sessions.end());
        }
        for (auto& s : open) s->shutdown();
        open.clear();
        waitWhile(
            [this] {
                std::lock_guard lock(mutex);
                return !sessions.empty();
            },
            Clock::now() + std::chrono::milliseconds(kTerminateWaitMs), waitPump);
    }

    void stopThreads() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
            workReady.notify_all();
        }
        if (wakeFd >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
        }
    }
};

TCPServer::TCPServer() : impl_(std::make_shared<Impl>()) {}

TCPServer::~TCPServer() {
    if (impl_->active) impl_->switchOff({});
    impl_->stopThreads();
}

void TCPServer::setPort(int port) { impl_->port = port; }
int TCPServer::port() const { return impl_->port; }
int TCPServer::boundPort() const { return impl_->active ? impl_->boundPort : 0; }
void TCPServer::setBacklog(int backlog) { impl_->backlog = backlog > 0 ? backlog : kDefaultBacklog; }
int TCPServer::backlog() const { return impl_->backlog; }
void TCPServer::setMaxExchanges(int count) { impl_->maxExchanges = count > 0 ? count : kDefaultMaxExchanges; }
int TCPServer::maxExchanges() const { return impl_->maxExchanges; }
void TCPServer::setMaxConnections(int count) { impl_->maxConnections = count > 0 ? count : kDefaultMaxConnections; }
int TCPServer::maxConnections() const { return impl_->maxConnections; }
int TCPServer::runningExchanges() const { return impl_->running; }

int TCPServer::openConnections() const {
    std::lock_guard lock(impl_->mutex);
    return int(impl_->sessions.size());
}

void TCPServer::setActive(bool on) {
    if (on == impl_->active) return;
    if (on) {
        impl_->switchOn();
    } else {
        std::function<void()> pump;
        {
            std::lock_guard lock(impl_->routineMutex);
            pump = impl_->pump;
        }
        impl_->switchOff(pump);
    }
}

bool TCPServer::active() const { return impl_->active; }

void TCPServer::setExecute(ExchangeRoutine routine) {
    std::lock_guard lock(impl_->routineMutex);
    impl_->routine = std::move(routine);
}

void TCPServer::setGreeting(GreetingRoutine greeting) {
    std::lock_guard lock(impl_->routineMutex);
    impl_->greeting = std::move(greeting);
}

void TCPServer::detachExecute() {
    std::lock_guard lock(impl_->routineMutex);
    impl_->routine = nullptr;
    impl_->greeting = nullptr;
}

void TCPServer::setWaitPump(std::function<void()> pump) {
    std::lock_guard lock(impl_->routineMutex);
    impl_->pump = std::move(pump);
}

}  // namespace zldr
