#include "host/listener.h"

#include <asio.hpp>

#include <sys/socket.h>

#include <chrono>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace zldr {

namespace {

using asio::ip::tcp;

// One accepted socket. The session owns itself through the shared_ptr its thread holds,
// so a thread still running after the switch-off wait never touches freed state.
class Session final : public TerminalConnection,
                      public std::enable_shared_from_this<Session> {
public:
    explicit Session(tcp::socket socket) : socket_(std::move(socket)) {}

    void writeLine(const QString& text) override {
        std::string bytes = text.toStdString();
        bytes += "\r\n";
        std::lock_guard lock(writeMutex_);
        if (!socket_.is_open()) throw LineError("Not Connected");
        asio::error_code ec;
        asio::write(socket_, asio::buffer(bytes), ec);
        if (ec) throw LineError(ec.message());
    }

    QString readLine() override {
        for (;;) {
            const std::size_t lf = buffer_.find('\n');
            if (lf != std::string::npos) {
                std::size_t length = lf;
                if (length > 0 && buffer_[length - 1] == '\r') --length;
                if (length > std::size_t(TCPServer::kMaxLine)) {
                    buffer_.clear();
                    throw LineError("Max line length exceeded.");
                }
                QString line = QString::fromUtf8(buffer_.data(), qsizetype(length));
                buffer_.erase(0, lf + 1);
                return line;
            }
            // One byte of slack for a CR that may still be followed by its LF.
            if (buffer_.size() > std::size_t(TCPServer::kMaxLine) + 1) {
                buffer_.clear();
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
            buffer_.append(chunk, n);
        }
    }

    void disconnect() override { closeSocket(); }

    bool connected() const override {
        std::lock_guard lock(stateMutex_);
        if (!socket_.is_open() || peerClosed_ || shutDown_) return false;
        if (!buffer_.empty()) return true;
        char probe;
        const ssize_t n = ::recv(const_cast<tcp::socket&>(socket_).native_handle(), &probe, 1,
                                 MSG_PEEK | MSG_DONTWAIT);
        if (n == 0) return false;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        return true;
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

    void run(const ExchangeRoutine& routine) {
        try {
            if (routine) routine(*this);
        } catch (...) {
            // An exchange failure ends this connection only.
        }
        closeSocket();
        finished_ = true;
    }

    bool finished() const { return finished_; }
    std::thread thread;

private:
    tcp::socket socket_;
    std::mutex writeMutex_;
    mutable std::mutex stateMutex_;
    std::string buffer_;
    bool peerClosed_ = false;
    bool shutDown_ = false;
    std::atomic<bool> finished_{false};
};

}  // namespace

struct TCPServer::Impl {
    int port = 0;
    int boundPort = 0;
    std::atomic<bool> active{false};

    mutable std::mutex routineMutex;
    ExchangeRoutine routine;
    std::function<void()> pump;

    asio::io_context io;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::thread acceptThread;

    std::mutex sessionsMutex;
    std::list<std::shared_ptr<Session>> sessions;

    ExchangeRoutine currentRoutine() const {
        std::lock_guard lock(routineMutex);
        return routine;
    }

    // Joins the threads of sessions that have ended; called with sessionsMutex held.
    void reapFinished() {
        for (auto it = sessions.begin(); it != sessions.end();) {
            if ((*it)->finished()) {
                if ((*it)->thread.joinable()) (*it)->thread.join();
                it = sessions.erase(it);
            } else {
                ++it;
            }
        }
    }

    void acceptLoop() {
        while (active) {
            tcp::socket socket(io);
            asio::error_code ec;
            acceptor->accept(socket, ec);
            if (!active) break;
            if (ec) {
                // Out of descriptors and the like: back off instead of spinning.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            auto session = std::make_shared<Session>(std::move(socket));
            std::lock_guard lock(sessionsMutex);
            reapFinished();
            try {
                session->thread = std::thread(
                    [session, routine = currentRoutine()] { session->run(routine); });
                sessions.push_back(session);
            } catch (const std::system_error&) {
                session->closeSocket();
            }
        }
    }

    void switchOn() {
        auto a = std::make_unique<tcp::acceptor>(io);
        asio::error_code ec;
        const tcp::endpoint endpoint(asio::ip::address_v4::any(), asio::ip::port_type(port));
        a->open(endpoint.protocol(), ec);
        if (!ec) a->set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) a->bind(endpoint, ec);
        if (!ec) a->listen(kBacklog, ec);
        if (ec) throw std::runtime_error(ec.message());
        boundPort = a->local_endpoint(ec).port();
        acceptor = std::move(a);
        active = true;
        acceptThread = std::thread([this] { acceptLoop(); });
    }

    void switchOff(const std::function<void()>& waitPump) {
        active = false;
        if (acceptor) {
            // On Linux shutting a listening socket down wakes a blocked accept.
            ::shutdown(acceptor->native_handle(), SHUT_RDWR);
        }
        if (acceptThread.joinable()) acceptThread.join();
        if (acceptor) {
            asio::error_code ec;
            acceptor->close(ec);
            acceptor.reset();
        }

        std::list<std::shared_ptr<Session>> running;
        {
            std::lock_guard lock(sessionsMutex);
            running.swap(sessions);
        }
        for (auto& s : running) s->shutdown();

        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kTerminateWaitMs);
        for (;;) {
            bool allDone = true;
            for (auto& s : running) allDone = allDone && s->finished();
            if (allDone || std::chrono::steady_clock::now() >= deadline) break;
            if (waitPump) waitPump();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (auto& s : running) {
            if (!s->thread.joinable()) continue;
            // A thread still running after the wait keeps its session alive by itself.
            if (s->finished()) s->thread.join();
            else s->thread.detach();
        }
    }
};

TCPServer::TCPServer() : impl_(std::make_unique<Impl>()) {}

TCPServer::~TCPServer() {
    if (impl_->active) impl_->switchOff({});
}

void TCPServer::setPort(int port) { impl_->port = port; }
int TCPServer::port() const { return impl_->port; }
int TCPServer::boundPort() const { return impl_->active ? impl_->boundPort : 0; }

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

void TCPServer::detachExecute() {
    std::lock_guard lock(impl_->routineMutex);
    impl_->routine = nullptr;
}

void TCPServer::setWaitPump(std::function<void()> pump) {
    std::lock_guard lock(impl_->routineMutex);
    impl_->pump = std::move(pump);
}

}  // namespace zldr
