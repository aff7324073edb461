#pragma once
// A blocking test client that connects from a chosen loopback source address (all of
// 127.0.0.0/8 is local on Linux), to tell terminals apart by address. Every read gives up
// after the receive time-out.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

namespace zldr::test {

class SourceClient {
public:
    SourceClient() = default;
    // source, target: dotted IPv4 addresses.
    SourceClient(const std::string& source, int port, const std::string& target = "127.0.0.1",
                 std::chrono::seconds timeout = std::chrono::seconds(10), int receiveBuffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) return;
        timeval tv{static_cast<time_t>(timeout.count()), 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        // Before connect, so the window the server sees is small from the start.
        if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, target.c_str(), &to.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            error_ = errno;
            close();
        }
    }
    ~SourceClient() { close(); }
    SourceClient(SourceClient&& o) noexcept : fd_(o.fd_), buffer_(std::move(o.buffer_)), eof_(o.eof_), error_(o.error_) {
        o.fd_ = -1;
    }
    SourceClient& operator=(SourceClient&& o) noexcept {
        if (this != &o) {
            close();
            fd_ = o.fd_;
            buffer_ = std::move(o.buffer_);
            eof_ = o.eof_;
            error_ = o.error_;
            o.fd_ = -1;
        }
        return *this;
    }

    bool isConnected() const { return fd_ >= 0; }
    int connectError() const { return error_; }  // errno of a failed connect

    bool send(const std::string& bytes) {
        return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }

    // A line without CR LF; nothing on close or time-out.
    std::optional<std::string> readLine() {
        for (;;) {
            const std::size_t lf = buffer_.find('\n');
            if (lf != std::string::npos) {
                std::string line = buffer_.substr(0, lf);
                buffer_.erase(0, lf + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return line;
            }
            if (!fill()) return std::nullopt;
        }
    }

    // Everything up to the close (or the time-out).
    std::string readToClose() {
        while (fill()) {
        }
        std::string all = std::move(buffer_);
        buffer_.clear();
        return all;
    }

    // True when the server closed the connection (an orderly end or a reset) within the
    // receive time-out; the bytes before it are dropped.
    bool closedByServer() {
        readToClose();
        return eof_;
    }

    // True when something (bytes or the close) arrives within the time; reads nothing.
    bool readableWithin(std::chrono::milliseconds wait) const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, int(wait.count())) > 0;
    }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    bool fill() {
        if (fd_ < 0 || eof_) return false;
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n > 0) {
            buffer_.append(chunk, std::size_t(n));
            return true;
        }
        if (n == 0 || errno == ECONNRESET) eof_ = true;
        return false;
    }

    int fd_ = -1;
    std::string buffer_;
    bool eof_ = false;
    int error_ = 0;
};

}  // namespace zldr::test
