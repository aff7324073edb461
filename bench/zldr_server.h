/*
 * Gives a benchmark two servers to drive and the client side to drive them with. A server object
 * stands for a forked child: start() launches it and returns once a test connection was greeted,
 * clients then connect to port(), and ended() or stop() collects the child. The real server is
 * configured through an ini file and followed through its log, while the minimal one is the
 * benchmark's own executable run again, so a program using it must enter through benchMain().
 * Socket helpers report failure by return value and text, whereas a server that cannot be started
 * throws.
 */
#pragma once
// The real server binary for the benchmarks: run in a home folder of its own on loopback,
// with the small blocking socket helpers that talk to it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace zldr::bench {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The messages in Reader::fill() and connectTo() spell out "10 s", so they must be changed
// together with this value.
inline constexpr int kTimeoutSeconds = 10;
inline const std::string kUnavailable = "SQL Server недоступен";

inline std::string errnoText(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

// The limit applies to each blocking call, not to a whole reply: a peer that keeps sending a
// little at a time can take longer in total.
inline void setTimeouts(int fd, int seconds) {
    timeval tv{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // On Linux this also bounds a blocking connect.
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Closes with a reset: no TIME_WAIT left on either side, so a long run never runs out of
// ports.
inline void closeHard(int fd) {
    // Lingering switched on with zero seconds makes close() discard unsent data and send a reset.
    // Use it when nothing still has to reach the peer.
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

// Repeats until the kernel has taken every byte, since send() may accept just a part. On false
// errno still holds the reason, and some of the data may already be sent.
inline bool sendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise SIGPIPE
        // would end the process.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        sent += std::size_t(n);
    }
    return true;
}

// Line reader over a blocking socket with a receive time-out.
class Reader {
public:
    // Borrows the descriptor and does not close it, so whoever opened the socket closes it. Bytes
    // received beyond a line stay in this object, so one Reader should serve the connection
    // throughout.
    explicit Reader(int fd) : fd_(fd) {}

    // A line without CR LF; nothing on close, time-out or error (see error()).
    std::optional<std::string> line() {
        for (;;) {
            // The buffer is searched before receiving, as one receive may bring several lines.
            // With "ZELDAR\r\nTEST" buffered, "ZELDAR" is returned and "TEST" waits for the next
            // call.
            const std::size_t lf = buf_.find('\n');
            if (lf != std::string::npos) {
                std::string l = buf_.substr(0, lf);
                buf_.erase(0, lf + 1);
                if (!l.empty() && l.back() == '\r') l.pop_back();
                return l;
            }
            // A last line without a line feed is not returned; it stays in the buffer, where
            // toClose() can still fetch it.
            if (!fill()) return std::nullopt;
        }
    }

    // Everything until the peer closes; false on time-out or error.
    bool toClose(std::string& rest) {
        while (fill()) {
        }
        // Replaces the contents of rest, including bytes that line() had left over. After a
        // time-out it holds what arrived until then, and the false result shows that it is
        // incomplete.
        rest = buf_;
        buf_.clear();
        return eof_;
    }

    const std::string& error() const { return error_; }
    bool eof() const { return eof_; }

private:
    bool fill() {
        // Once the peer has closed, later calls return at once and error() keeps saying so.
        if (eof_) return false;
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n > 0) {
                buf_.append(chunk, std::size_t(n));
                return true;
            }
            if (n == 0) {
                eof_ = true;
                error_ = "closed by server";
                return false;
            }
            if (errno == EINTR) continue;
            // With a receive time-out set, EAGAIN means that the time ran out and not that the
            // socket is non-blocking.
            error_ = (errno == EAGAIN || errno == EWOULDBLOCK) ? std::string("timed out (10 s)") : errnoText("recv", errno);
            return false;
        }
    }

    int fd_;
    std::string buf_;
    std::string error_;
    bool eof_ = false;
};

// On success the caller owns the descriptor; on failure it is already closed and error has the
// reason.
inline int connectTo(int port, std::string& error) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errnoText("socket", errno);
        return -1;
    }
    // Must come before connect(), which is limited by the send time-out.
    setTimeouts(fd, kTimeoutSeconds);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // The text is made before close(), which could change errno. A connect() that runs into
        // the time-out reports EINPROGRESS.
        error = errno == EINPROGRESS ? std::string("connect: timed out (10 s)") : errnoText("connect", errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// A terminal's connection once the server has greeted it; fd < 0 and error set when the
// connection or the greeting failed (the socket is closed then).
struct GreetedSocket {
    int fd = -1;
    Reader reader{-1};
    std::string error;

    // Closes the connection and gives back what went wrong.
    std::string fail(const std::string& what) const {
        // fd keeps its old number afterwards, so this may be called once and the socket not used
        // again.
        closeHard(fd);
        return what;
    }
};

inline GreetedSocket connectGreeted(int port) {
    GreetedSocket s;
    const int fd = connectTo(port, s.error);
    if (fd < 0) return s;
    // Replaces the placeholder reader. It travels with the returned object, so bytes that arrived
    // together with the greeting are not lost.
    s.reader = Reader(fd);
    const auto greeting = s.reader.line();
    if (!greeting || *greeting != "ZELDAR") {
        s.error = greeting ? "greeting: unexpected '" + greeting->substr(0, 60) + "'" : "greeting: " + s.reader.error();
        closeHard(fd);
        return s;
    }
    // Set as the last step, so a valid fd tells the caller that the greeting was received.
    s.fd = fd;
    return s;
}

// Where a failure line starts: a rollback, or an end tag that carries a text (the
// error); npos when there is none.
inline std::size_t errorLine(const std::string& reply) {
    const std::size_t rollback = reply.find("<ROLLBACK_");
    if (rollback != std::string::npos) return rollback;
    // "<END_UNITS>" followed by a line break is a normal end, and "<END_UNITS>text" is a failure
    // starting at its "<". An end tag directly followed by "</" holds no text and passes.
    for (std::size_t at = reply.find("<END_"); at != std::string::npos; at = reply.find("<END_", at + 1)) {
        const std::size_t close = reply.find('>', at);
        // An end tag without its ">" is a cut-off reply and counts as a failure.
        if (close == std::string::npos) return at;
        // A tag that ends the reply has no next character; a carriage return stands in for it, so
        // it counts as a normal end.
        const char next = close + 1 < reply.size() ? reply[close + 1] : '\r';
        if (next != '\r' && next != '\n' && reply.compare(close + 1, 2, "</") != 0) return at;
    }
    return std::string::npos;
}

// A figure of /proc/<pid>/status in kB (VmHWM: the peak resident memory); -1 when unknown.
inline long statusValue(pid_t pid, const std::string& key) {
    // For "VmHWM:   51200 kB" strtol skips the blanks, stops at the unit and gives 51200. For a
    // key such as Threads the result is a plain count.
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key + ":", 0) == 0) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    return -1;
}

// ---- the servers -----------------------------------------------------------------------

// A port that was free a moment ago, below the ephemeral range so none of our own client
// sockets can hold it.
inline int freePort() {
    std::mt19937 rng(std::random_device{}());
    for (int attempt = 0; attempt < 200; ++attempt) {
        // Gives 20000 to 31999; Linux hands out ephemeral ports from 32768 upwards by default.
        const int port = 20000 + int(rng() % 12000);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(std::uint16_t(port));
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        // The trial socket is closed again, so another process may take the port before the server
        // does. RealServer::start() allows for that by trying again with a new port.
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (free) return port;
    }
    throw std::runtime_error("no free port");
}

// Keeps track of one child process. pid_ is positive while the child has not been collected, and
// endText_ keeps how it ended. Derived classes start the child and must stop it in their own
// destructors, as this one does not.
class ServerUnderTest {
public:
    virtual ~ServerUnderTest() = default;
    virtual std::string name() const = 0;
    pid_t pid() const { return pid_; }
    int port() const { return port_; }

    // Nothing while running, else how it ended.
    std::optional<std::string> ended() {
        // A process can be collected once, so later calls answer from the saved text. Before the
        // first start there is no text and the result is empty.
        if (pid_ <= 0) return endText_.empty() ? std::optional<std::string>() : endText_;
        int status = 0;
        // WNOHANG returns 0 at once while the child is still running.
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
        pid_ = -1;
        endText_ = describe(status);
        return endText_;
    }

    // SIGTERM, then SIGKILL after the wait; how it ended.
    std::string stop(std::chrono::seconds wait) {
        if (pid_ <= 0) return endText_;
        ::kill(pid_, SIGTERM);
        const auto deadline = Clock::now() + wait;
        while (Clock::now() < deadline) {
            // Goes through ended(), which collects the child and clears pid_, so no signal is sent
            // to a number that may belong to another process.
            if (auto e = ended()) return *e;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid_, SIGKILL);
        // Blocks until the killed child is collected; otherwise it would remain as a zombie.
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        endText_ = "did not end within " + std::to_string(wait.count()) + " s of SIGTERM; killed";
        return endText_;
    }

protected:
    static std::string describe(int status) {
        if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
        if (WIFSIGNALED(status)) return std::string("killed by signal ") + strsignal(WTERMSIG(status));
        return "ended";
    }

    // Waits until a fresh connection is greeted with "ZELDAR".
    bool waitGreeting(std::chrono::seconds timeout) {
        const auto deadline = Clock::now() + timeout;
        // The time is checked between attempts, so a connection that stays silent can hold the
        // last one for its own receive time-out.
        while (Clock::now() < deadline && !ended()) {
            std::string error;
            const int fd = connectTo(port_, error);
            if (fd >= 0) {
                Reader r(fd);
                const auto g = r.line();
                closeHard(fd);
                if (g && *g == "ZELDAR") return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    pid_t pid_ = -1;
    int port_ = 0;
    std::string endText_;
};

class RealServer final : public ServerUnderTest {
public:
    // extraSettings: further lines of section fmMain.
    explicit RealServer(std::string binary, std::string extraSettings = "MAX_EXCHANGES=2048\r\nLISTEN_BACKLOG=4096\r\n")
        : binary_(std::move(binary)), extraSettings_(std::move(extraSettings)) {
        // mkdtemp() writes the chosen name into this array, so it must be writable. Each object
        // thus has its own folder and servers do not share files.
        char tmpl[] = "/tmp/zldr-load-XXXXXX";
        if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
        home_ = tmpl;
    }
    ~RealServer() override {
        // The process is stopped before its folder is removed, so that it does not write into a
        // vanishing home.
        if (pid_ > 0) stop(std::chrono::seconds(5));
        if (!keepHome_) fs::remove_all(home_);
    }
    std::string name() const override { return "zldrserver"; }
    const std::string& home() const { return home_; }
    void keepHome() { keepHome_ = true; }

    // Starts it and waits for the greeting; another port when the listener could not open.
    // A database the server made before is kept when keepDatabase is set.
    void start(bool keepDatabase = false) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = freePort();
            // Old logs would still contain the line about the opened listener, and the wait below
            // would end before the new process is ready.
            fs::remove_all(home_ + "/LOG");
            if (!keepDatabase) fs::remove_all(home_ + "/DB");
            fs::create_directories(home_ + "/INI");
            std::ofstream ini(home_ + "/INI/zldrserver.ini", std::ios::binary);
            ini << "[fmMain]\r\nPORT=" << port_
                << "\r\nchAutoOpenPort=1\r\nDRIVER=SQLITE\r\nDATABASE=TSD_DEPOT\r\n" << extraSettings_;
            // Closed before the fork, so the complete file is on hand when the server reads it.
            ini.close();
            const std::string out = home_ + "/server.out";
            pid_ = ::fork();
            if (pid_ < 0) throw std::runtime_error("fork failed");
            if (pid_ == 0) {
                ::unsetenv("INVOCATION_ID");  // never taken for a systemd service
                // Both output streams go to one file, which outputText() quotes when the start
                // fails. If execl() fails, the child leaves with status 127, and that shows up as
                // "exit status 127".
                const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd >= 0) {
                    ::dup2(fd, 1);
                    ::dup2(fd, 2);
                    ::close(fd);
                }
                ::execl(binary_.c_str(), binary_.c_str(), "--home", home_.c_str(), "--headless",
                        static_cast<char*>(nullptr));
                ::_exit(127);
            }
            const auto deadline = Clock::now() + std::chrono::seconds(60);
            while (Clock::now() < deadline && !ended()) {
                const std::string log = logText();
                // The second text has a word between "service" and "ОТКРЫТ", so this search does
                // not match it. Either line ends the wait; after a refusal the greeting fails and
                // the next attempt takes another port.
                if (log.find("TCPServer ZELDAR service ОТКРЫТ") != std::string::npos) break;
                if (log.find("TCPServer ZELDAR service НЕ ОТКРЫТ") != std::string::npos) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // A server that ended by itself is not tried again; its status and output go into the
            // exception.
            if (auto e = ended()) throw std::runtime_error("zldrserver ended at start: " + *e + "\n" + outputText());
            if (waitGreeting(std::chrono::seconds(5))) return;
            stop(std::chrono::seconds(5));
        }
        throw std::runtime_error("zldrserver never greeted; log:\n" + logText());
    }

    // Waits until the log has a line ending in text (e.g. "YES": the schema is there).
    bool waitLogLine(const std::string& text, std::chrono::seconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline && !ended()) {
            // The colon before and the line end after the text rule out longer lines and lines
            // still being written. A match anywhere in the current logs counts, even one written
            // before the call.
            if (logText().find(": " + text + "\r\n") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // The name must agree with the DATABASE setting that start() writes into the ini file.
    std::string databaseFile() const { return home_ + "/DB/TSD_DEPOT.sqlite"; }

    std::string logText() const {
        std::string all;
        std::vector<fs::path> files;
        std::error_code ec;
        // With an error code passed in, a missing LOG folder gives an empty range instead of an
        // exception, so the text is simply empty until the server writes its first log.
        for (const auto& e : fs::directory_iterator(home_ + "/LOG", ec))
            if (e.path().extension() == ".log") files.push_back(e.path());
        // Directory order is unspecified; sorting by path joins the files in a fixed order.
        std::sort(files.begin(), files.end());
        for (const auto& p : files) {
            std::ifstream f(p, std::ios::binary);
            all.append(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }
        return all;
    }

    std::string outputText() const {
        std::ifstream f(home_ + "/server.out", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

private:
    std::string binary_;
    std::string extraSettings_;
    std::string home_;
    bool keepHome_ = false;
};


// ---- the ceiling: a minimal greeting server ---------------------------------------------

class MinimalServer final : public ServerUnderTest {
public:
    ~MinimalServer() override {
        if (pid_ > 0) stop(std::chrono::seconds(5));
    }
    std::string name() const override { return "minimal"; }

    void start(const std::string& self) {
        // The child chooses its own port and prints it, and this pipe, placed on its standard
        // output, carries the number back.
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::close(fds[0]);
            ::dup2(fds[1], 1);
            ::execl(self.c_str(), self.c_str(), "--minimal-server", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // The parent has closed its copy of the write end, so a child that dies without printing
        // gives end of file. The text is then empty, the port 0, and the check below throws.
        std::string text;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') text += c;
        ::close(fds[0]);
        port_ = std::atoi(text.c_str());
        if (port_ <= 0) throw std::runtime_error("minimal server did not start");
        if (!waitGreeting(std::chrono::seconds(10))) throw std::runtime_error("minimal server never greeted");
    }
};

// Thread per connection, nothing else: the greeting, one line, the answer, close.
inline int minimalServerMain() {
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGTERM, [](int) { ::_exit(0); });
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port 0 lets the kernel choose a free one; getsockname() reads back which it was.
    addr.sin_port = 0;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 4096) != 0) {
        std::perror("minimal server");
        return 1;
    }
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::printf("%d\n", ntohs(addr.sin_port));
    // Output to a pipe is buffered, so without the flush the parent would keep waiting for the
    // number.
    std::fflush(stdout);
    // The loop has no exit of its own: SIGTERM runs the handler set above, which leaves with
    // status 0.
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors, accept would fail again at once; the short sleep gives running
            // connections time to close theirs.
            if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        try {
            // fd is captured by value because the loop goes on to the next connection. The thread
            // is detached, so it has to close the socket itself.
            std::thread([fd] {
                const int noDelay = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
                if (sendAll(fd, "ZELDAR\r\n")) {
                    Reader r(fd);
                    // The answer does not depend on what the line says.
                    if (r.line()) sendAll(fd, "TESTCONNECTION\r\n");
                }
                ::close(fd);
            }).detach();
        } catch (const std::system_error&) {
            ::close(fd);
        }
    }
}

// Nearest rank of v (microseconds), in ms; v is reordered.
inline double percentile(std::vector<std::uint32_t>& v, double p) {
    // NAN marks the absence of samples, and fmt() prints it as "-".
    if (v.empty()) return NAN;
    // Nearest rank.
    const std::size_t rank = std::max<std::size_t>(1, std::size_t(std::ceil(p * double(v.size()))));
    // Turns the rank into an index. Ten samples have rank 5 and index 4 at 0.50, and rank
    // ceil(9.9) = 10 and index 9 at 0.99.
    const std::size_t k = std::min(v.size(), rank) - 1;
    // Puts the wanted element in its sorted place without sorting the rest, which is cheaper for
    // large sample counts.
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
    return double(v[k]) / 1000.0;
}

// The format must take exactly one double; results longer than 63 characters are cut.
inline std::string fmt(const char* format, double v) {
    if (std::isnan(v)) return "-";
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

inline std::string selfPath() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) throw std::runtime_error("cannot find own executable");
    // readlink() adds no terminating NUL, so the length it returned bounds the string.
    return std::string(buf, std::size_t(n));
}

inline void raiseOpenFileLimit() {
    rlimit rl{};
    // A process may raise its soft limit up to the hard one without privileges. If that fails, the
    // old limit stays in force without a message.
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &rl);
    }
}

// A load benchmark's main: "--minimal-server" alone makes this process the comparison
// server; otherwise run() is the benchmark, and an exception ends it with status 1.
template <typename Run>
int benchMain(const char* name, int argc, char** argv, Run run) {
    try {
        // Demands that the option stands alone; combined with others it reaches run(), which
        // parses the arguments itself.
        if (argc == 2 && std::strcmp(argv[1], "--minimal-server") == 0) {
            raiseOpenFileLimit();
            return minimalServerMain();
        }
        return run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        return 1;
    }
}

}  // namespace zldr::bench
