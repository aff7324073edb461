/*
 * Runs a balanced test site and polls it. The constructor builds a temporary folder tree, ports
 * and settings; start() then launches the servers in turn, writes the haproxy configuration, forks
 * haproxy and waits until it counts each server as up. Process ids held in servers_ and balancer_
 * drive the signals and reaping, with -1 for nothing to reap. State and counters come from
 * haproxy's admin socket as CSV. Pollers runs one thread per terminal against a port and gathers
 * outcomes under a mutex; HttpGet reads a status page the same blocking way.
 */
#include "support/balanced_site.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

namespace zldr::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kIoSeconds = 15;

// A port that was free a moment ago, below the ephemeral range, not one already given.
int freePort(std::set<int>& given) {
    thread_local std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 500; ++attempt) {
        const int port = std::uniform_int_distribution<int>(21000, 31999)(random);
        // Ports handed out earlier may not be bound yet, so bind alone would call them free; the
        // set keeps two roles of one site from sharing a port.
        if (given.count(port)) continue;
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        // The wildcard address makes bind fail when the port is listened on at any local IPv4
        // address, not only on loopback.
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        addr.sin_port = htons(uint16_t(port));
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (free) {
            given.insert(port);
            return port;
        }
    }
    // Zero means that 500 draws found nothing; start() refuses to run with a front port of 0.
    return 0;
}

int connectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // The time-outs bound each single recv or send, not the whole exchange. An expired one shows
    // up as a result of -1, which the readers here treat like any other error.
    timeval tv{kIoSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // send may take only part of the data, hence the offset. MSG_NOSIGNAL turns a write to a
        // closed peer into an error return; without it SIGPIPE would end the whole test process.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += std::size_t(n);
    }
    return true;
}

// Lines of a blocking socket; nothing on close, time-out or error.
class Lines {
public:
    explicit Lines(int fd) : fd_(fd) {}
    bool next(std::string& line) {
        for (;;) {
            const std::size_t lf = buf_.find('\n');
            if (lf != std::string::npos) {
                // One recv can bring several lines or half of one, so the rest stays in buf_ for
                // the next call. "A\r\nB" gives "A" and keeps "B"; if the peer then closes, "B" is
                // not delivered and the caller's line keeps its former value.
                line = buf_.substr(0, lf);
                buf_.erase(0, lf + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return true;
            }
            if (!fill()) return false;
        }
    }
    // True when the peer closes with nothing more sent.
    bool closesNow() { return buf_.empty() && !fill() && eof_ && buf_.empty(); }
    bool eof() const { return eof_; }

private:
    bool fill() {
        char chunk[8192];
        for (;;) {
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n > 0) {
                buf_.append(chunk, std::size_t(n));
                return true;
            }
            if (n < 0 && errno == EINTR) continue;
            // Only a recv of 0 is an orderly close. A time-out or error leaves eof_ false, which
            // is how closesNow() tells a server that hung from one that finished.
            eof_ = n == 0;
            return false;
        }
    }
    int fd_;
    std::string buf_;
    bool eof_ = false;
};

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Empty parts in the middle are kept, so CSV columns hold their places, but a separator at the
// very end adds no empty part: "a,,b," gives "a", "", "b". Empty text gives no parts.
std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> out;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, by)) out.push_back(part);
    return out;
}

bool waitGreeting(int port, std::chrono::seconds timeout) {
    // The deadline is checked between attempts only, so one attempt that connects and then hears
    // nothing can overrun it by up to kIoSeconds.
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        const int fd = connectLoopback(port);
        if (fd >= 0) {
            Lines lines(fd);
            std::string first;
            const bool greeted = lines.next(first) && first == "ZELDAR";
            ::close(fd);
            if (greeted) return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

}  // namespace

// ---- the site

BalancedSite::BalancedSite(SiteOptions options) : options_(std::move(options)) {
    char pattern[] = "/tmp/zldr-balanced-XXXXXX";
    // mkdtemp fills in the X characters in place and creates the folder. On failure root_ stays
    // empty, which start() reports.
    if (const char* made = ::mkdtemp(pattern)) root_ = made;
    std::set<int> ports;
    frontPort_ = freePort(ports);
    fs::create_directories(root_ + "/db");
    for (int i = 0; i < options_.servers; ++i) {
        Server s;
        s.home = root_ + "/server" + std::to_string(i + 1);
        s.port = freePort(ports);
        s.statusPort = freePort(ports);
        fs::create_directories(s.home + "/INI");
        // Both program folders reach the one database file.
        fs::create_directory_symlink(root_ + "/db", s.home + "/DB");
        servers_.push_back(s);
        writeSettings(s);
    }
}

BalancedSite::~BalancedSite() {
    for (Server& s : servers_)
        if (s.pid > 0) {
            ::kill(s.pid, SIGKILL);
            ::waitpid(s.pid, nullptr, 0);
        }
    stopBalancer();
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    // remove_all deletes the DB links as links and does not follow them. Setting ZLDR_KEEP_SITE to
    // any value keeps the folder for inspection.
    std::error_code ec;
    if (!root_.empty() && !std::getenv("ZLDR_KEEP_SITE")) fs::remove_all(root_, ec);
}

bool BalancedSite::BalancerInstalled() { return ::access("/usr/sbin/haproxy", X_OK) == 0; }

// The ports written here must be the ones start() puts into the haproxy configuration, as both
// sides learn them only from the Server record.
void BalancedSite::writeSettings(const Server& s) const {
    std::ofstream ini(s.home + "/INI/zldrserver.ini", std::ios::binary);
    ini << "[fmMain]\r\nPORT=" << s.port << "\r\nchAutoOpenPort=1\r\nDRIVER=SQLITE\r\nDATABASE=TSD_DEPOT\r\n"
        << "LISTEN_ADDRESS=127.0.0.1\r\nSTATUS_PORT=" << s.statusPort << "\r\n";
    if (options_.stopGrace > 0) ini << "STOP_GRACE=" << options_.stopGrace << "\r\n";
}

// True means only that the fork worked. A binary that cannot be executed ends the child with 127
// and is noticed later, when startServer() gets no greeting. The former process must be reaped
// before a new call, because s.pid is overwritten.
bool BalancedSite::spawn(Server& s) {
    const std::string out = s.home + "/server.out";
    std::vector<std::string> args{options_.serverBinary, "--home", s.home, "--headless"};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change from here on; execv needs the
    // closing null pointer.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    s.pid = ::fork();
    if (s.pid < 0) return false;
    // The child drops the variables systemd sets for its services, so a test run under systemd
    // does not pass them on to the server. O_APPEND keeps the output of earlier runs when a server
    // is started again, and _exit skips the exit handlers and stdio buffers copied from the test
    // process.
    if (s.pid == 0) {
        ::unsetenv("INVOCATION_ID");
        ::unsetenv("NOTIFY_SOCKET");
        ::unsetenv("WATCHDOG_USEC");
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::close(fd);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return true;
}

bool BalancedSite::startServer(int server, std::string& why) {
    Server& s = servers_[std::size_t(server)];
    if (!spawn(s)) {
        why = "fork failed";
        return false;
    }
    // When the greeting does not come, the process is left as it is with its pid recorded, so
    // killServer() or the destructor can still reap it.
    if (!waitGreeting(s.port, 90s)) {
        why = "server " + std::to_string(server + 1) + " does not greet on port " + std::to_string(s.port) + ":\n" +
              readFile(s.home + "/server.out");
        return false;
    }
    return true;
}

int BalancedSite::stopServer(int server, std::chrono::seconds timeout) {
    Server& s = servers_[std::size_t(server)];
    if (s.pid <= 0) return -1;
    ::kill(s.pid, SIGTERM);
    const auto deadline = Clock::now() + timeout;
    int status = 0;
    // waitpid with WNOHANG returns 0 while the child still runs. On time-out the pid is kept, so
    // the server can still be killed and reaped afterwards.
    while (::waitpid(s.pid, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(20ms);
    }
    // Once reaped, the number may be reused by the system for another process; clearing it
    // prevents a later signal to a stranger.
    s.pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BalancedSite::killServer(int server) {
    Server& s = servers_[std::size_t(server)];
    if (s.pid <= 0) return;
    ::kill(s.pid, SIGKILL);
    ::waitpid(s.pid, nullptr, 0);
    s.pid = -1;
}

bool BalancedSite::start(std::string& why) {
    if (root_.empty() || frontPort_ == 0) {
        why = "no folder or no free port";
        return false;
    }
    for (int i = 0; i < int(servers_.size()); ++i)
        if (!startServer(i, why)) return false;

    std::ostringstream cfg;
    cfg << "global\n"
        << "    stats socket " << root_ << "/haproxy.sock mode 600 level admin\n"
        << "defaults\n"
        << "    mode tcp\n"
        << "    timeout connect 2s\n"
        << "    timeout client 120s\n"
        << "    timeout server 120s\n"
        << "    timeout check 2s\n"
        << "    retries 3\n"
        << "    option redispatch 1\n"
        << "frontend terminals\n"
        << "    bind 127.0.0.1:" << frontPort_ << "\n"
        << "    default_backend zldr\n"
        << "backend zldr\n"
        << "    balance roundrobin\n";
    // With health checks haproxy asks the status port over HTTP and wants a 200; without them
    // "check" is a plain TCP connect to the terminal port.
    if (options_.healthChecks) cfg << "    option httpchk GET /health\n    http-check expect status 200\n";
    // With a check each 500 ms and "fall 2", a server that stops answering is marked down after
    // two failed checks in a row, so roughly a second; "rise 2" asks for two good ones to bring it
    // back.
    cfg << "    default-server inter 500ms fall 2 rise 2\n";
    for (std::size_t i = 0; i < servers_.size(); ++i) {
        // The names s1, s2 and so on are what balancerState() looks up, and the backend name zldr
        // is what statValue() matches; change them together.
        cfg << "    server s" << i + 1 << " 127.0.0.1:" << servers_[i].port << " check";
        if (options_.healthChecks) cfg << " port " << servers_[i].statusPort;
        cfg << "\n";
    }
    const std::string cfgFile = root_ + "/haproxy.cfg";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before haproxy is forked to read it.
    std::ofstream(cfgFile) << cfg.str();

    balancer_ = ::fork();
    if (balancer_ < 0) {
        why = "fork failed";
        return false;
    }
    // "-db" keeps haproxy in the foreground, so balancer_ remains the pid of the process that
    // stopBalancer() must kill.
    if (balancer_ == 0) {
        const std::string out = root_ + "/haproxy.out";
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::close(fd);
        }
        ::execl("/usr/sbin/haproxy", "haproxy", "-db", "-f", cfgFile.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int i = 0; i < int(servers_.size()); ++i)
        if (!waitForBalancerState(i, "UP", 90s)) {
            why = "the balancer does not count server " + std::to_string(i + 1) + " as up (" + balancerState(i) + "):\n" +
                  readFile(root_ + "/haproxy.out") + log(i);
            return false;
        }
    return true;
}

void BalancedSite::stopBalancer() {
    if (balancer_ <= 0) return;
    ::kill(balancer_, SIGKILL);
    ::waitpid(balancer_, nullptr, 0);
    balancer_ = -1;
}

std::string BalancedSite::balancerQuery(const std::string& command) const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = root_ + "/haproxy.sock";
    // addr is zeroed and at most size - 1 bytes are copied, so the path stays terminated. With the
    // /tmp pattern it has 38 characters, well within sun_path.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    timeval tv{kIoSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && sendAll(fd, command + "\n")) {
        char buf[8192];
        // haproxy answers one command per connection and then closes it, so the reply is
        // everything up to the end of the stream. A failed connect or send gives an empty reply.
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, std::size_t(n));
    }
    ::close(fd);
    return reply;
}

namespace {

// The value of column in the "show stat" row of backend zldr and server name.
std::string statValue(const std::string& stat, const std::string& name, const std::string& column) {
    const std::vector<std::string> lines = split(stat, '\n');
    // The first line names the columns after "# ". For "# pxname,svname,status" the column
    // "status" has index 2, and that index is then read in the row whose first two fields are the
    // backend and the server name. Looking the column up by name avoids relying on its position.
    if (lines.empty() || lines[0].rfind("# ", 0) != 0) return {};
    const std::vector<std::string> header = split(lines[0].substr(2), ',');
    const auto at = std::find(header.begin(), header.end(), column);
    if (at == header.end()) return {};
    const std::size_t index = std::size_t(at - header.begin());
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = split(lines[i], ',');
        if (f.size() > index && f[0] == "zldr" && f[1] == name) return f[index];
    }
    return {};
}

}  // namespace

std::string BalancedSite::balancerState(int server) const {
    std::string name = "s";  // as the configuration names it
    name += std::to_string(server + 1);
    return statValue(balancerQuery("show stat"), name, "status");
}

bool BalancedSite::waitForBalancerState(int server, const std::string& state, std::chrono::seconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        // The comparison is exact: "UP 1/2", a server on its way to being down, does not count as
        // "UP".
        if (balancerState(server) == state) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

long long BalancedSite::backendCounter(const std::string& column) const {
    // BACKEND is the name haproxy gives the row of totals for a backend. An empty value becomes
    // -1, so it cannot be mistaken for a counter that is still 0.
    const std::string v = statValue(balancerQuery("show stat"), "BACKEND", column);
    return v.empty() ? -1 : std::atoll(v.c_str());
}

std::string BalancedSite::log(int server) const {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home(server) + "/LOG", ec))
        if (e.path().extension() == ".log") files.push_back(e.path());
    // Directory iteration has no fixed order, so sorting is what makes the joined text repeatable.
    // A missing LOG folder gives an empty log.
    std::sort(files.begin(), files.end());
    std::string all;
    for (const fs::path& f : files) all += readFile(f);
    return all;
}

// ---- the terminals

const char* OutcomeName(Poll::Outcome o) {
    switch (o) {
    case Poll::Outcome::Ok: return "ok";
    case Poll::Outcome::NoConnection: return "no connection";
    case Poll::Outcome::NoGreeting: return "no greeting";
    case Poll::Outcome::Cut: return "cut off";
    case Poll::Outcome::Unavailable: return "database unavailable";
    case Poll::Outcome::ErrorReply: return "error reply";
    }
    return "?";
}

Pollers::Pollers(int port, int terminals, std::chrono::milliseconds pause) : port_(port), pause_(pause) {
    // Threads start in the constructor body, when the members that run() uses are already
    // initialised. The index is captured by value, since the loop variable changes and ends while
    // the threads run.
    for (int i = 0; i < terminals; ++i) threads_.emplace_back([this, i] { run(i); });
}

Pollers::~Pollers() { stop(); }

void Pollers::stop() {
    // Each thread sees the flag only between polls, so joining waits for the poll in progress,
    // including its socket time-outs. The joinable test lets the destructor call this again after
    // an explicit stop().
    stop_ = true;
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
}

std::vector<Poll> Pollers::polls() const {
    // A copy taken under the lock lets a test look at the results while the terminals go on
    // polling.
    MutexLock lock(mutex_);
    return polls_;
}

void Pollers::run(int terminal) {
    const std::string command = "GETNEWDOC_POLL" + std::to_string(terminal + 1) + "\r\n";
    while (!stop_) {
        Poll p;
        p.start = Clock::now();
        auto fail = [&](Poll::Outcome o, std::string detail) {
            p.outcome = o;
            p.detail = std::move(detail);
        };
        const int fd = connectLoopback(port_);
        if (fd < 0) {
            fail(Poll::Outcome::NoConnection, std::strerror(errno));
        } else {
            Lines lines(fd);
            std::string line;
            // The conditions do the network steps themselves, in protocol order, so the first one
            // that fails decides the outcome and the later steps are not run. When nothing
            // arrives, line keeps its former content and the detail shows the last line received.
            if (!lines.next(line) || line != "ZELDAR") {
                fail(Poll::Outcome::NoGreeting, line);
            } else if (!sendAll(fd, command) || !lines.next(line) || line != "GETNEWDOC") {
                fail(Poll::Outcome::Cut, "before the first reply line: " + line);
            } else if (!lines.next(line)) {
                fail(Poll::Outcome::Cut, "before the settings record");
            } else if (line.find("SQL Server недоступен") != std::string::npos) {
                // This text is looked for before the settings record is checked; the other way
                // round such a reply would be counted as ErrorReply.
                fail(Poll::Outcome::Unavailable, line);
            } else if (line.rfind("<COUNT_DOC_IN>", 0) != 0) {
                fail(Poll::Outcome::ErrorReply, line);
            } else if (!sendAll(fd, "<STATUSNULL>\r\n") || !lines.closesNow()) {
                // Data after the last answer, a time-out and a reset all count as cut; only an
                // orderly close leaves the outcome at its default, Ok.
                fail(Poll::Outcome::Cut, "at the end");
            }
            ::close(fd);
        }
        p.end = Clock::now();
        {
            MutexLock lock(mutex_);
            polls_.push_back(std::move(p));
        }
        if (pause_.count() > 0) std::this_thread::sleep_for(pause_);
    }
}

std::string HttpGet(int port, const std::string& path) {
    const int fd = connectLoopback(port);
    if (fd < 0) return {};
    std::string all;
    // Up to the end of the body that Content-Length announces: the page may keep the
    // connection open for another request.
    std::size_t want = std::string::npos;
    if (sendAll(fd, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")) {
        char buf[8192];
        // want stays npos until the header has arrived and names a length; without Content-Length
        // the loop reads until the server closes or the time-out strikes.
        for (ssize_t n; (want == std::string::npos || all.size() < want) && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
            all.append(buf, std::size_t(n));
            const std::size_t split = all.find("\r\n\r\n");
            if (want != std::string::npos || split == std::string::npos) continue;
            std::string head = all.substr(0, split);
            std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            const std::size_t at = head.find("content-length:");
            // The 15 skips "content-length:" and the 4 the blank line. With the header ending at
            // offset 80 and a length of 20, reading stops at 104 bytes. The header was lower-cased
            // because field names are case-insensitive.
            if (at != std::string::npos) want = split + 4 + std::size_t(std::atoll(head.c_str() + at + 15));
        }
    }
    ::close(fd);
    const std::size_t body = all.find("\r\n\r\n");
    // The status code is not looked at, so an error answer yields its body too.
    return body == std::string::npos ? std::string() : all.substr(body + 4);
}

std::vector<Poll> Failed(const std::vector<Poll>& polls) {
    std::vector<Poll> out;
    std::copy_if(polls.begin(), polls.end(), std::back_inserter(out), [](const Poll& p) { return p.outcome != Poll::Outcome::Ok; });
    return out;
}

}  // namespace zldr::test
