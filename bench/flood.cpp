// Flood: what one client can do to the terminal listener, seen by a polling terminal.
//
// The demo shop (with a generated catalogue) is served by the real server; a terminal
// polls it with "GETNEWDOC_357" (and its "<STATUSNULL>") every 200 ms from 127.0.0.1 and counts its latencies and
// time-outs (5 s), alone and during each attack from an address of its own:
//   - 520 connections that send their command line a byte every 5 s;
//   - 8 300 connections that send nothing;
//   - 520 connections that send one byte and then vanish: a firewall rule drops their
//     packets, so the server never sees a FIN (needs root and nftables; run in a network
//     namespace of its own by bench/flood.sh, so the rule lives and dies there);
//   - one terminal that asks for the goods catalogue and stops reading, while a writer
//     changes goods rows 100 times a second, for at least 60 s: the growth of the
//     embedded database's write-ahead log ("-wal"), the frames a checkpoint cannot copy
//     back at the end, and when the server cut the download (from its log).
// Connections the server closes are opened again at once (an attacker keeps trying).
// Each attack runs against a fresh server. Several server binaries run side by side.
//
//   flood [--server NAME=BIN]... [--seconds S] [--goods N] [--phases 01234]
//
// --phases picks phases by number: 0 alone, 1 slow lines, 2 silent, 3 vanished,
// 4 stopped reader.
//
// Prints one table; never fails on the figures.

#include "zldr_server.h"

#include <sqlite3.h>

#include <poll.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace {

using namespace zldr::bench;

const char* const kDatabase = "TSD_DEPOT.sqlite";
// Both binaries get the same file; one that does not know a setting ignores it. The write
// limit is shortened so that a phase need not last its default two minutes.
const std::string kSettings = "WRITE_TIMEOUT=20\r\n";
constexpr auto kPollEvery = std::chrono::milliseconds(200);
constexpr int kPollTimeoutSeconds = 5;

// A socket from a loopback source address; -1 when it cannot be had.
int connectFrom(const char* source, int port, int timeoutSeconds, int receiveBuffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    setTimeouts(fd, timeoutSeconds);
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(std::uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// ---- the polling terminal ----------------------------------------------------------------

struct PollFigures {
    std::vector<std::uint32_t> micros;  // of the polls answered in time
    int timeouts = 0;                   // no answer within 5 s (or no connection)
    int total = 0;
};

class Poller {
public:
    explicit Poller(int port) : port_(port), thread_([this] { run(); }) {}
    ~Poller() { stop(); }

    PollFigures stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return figures_;
    }

private:
    void run() {
        auto next = Clock::now();
        while (!stop_) {
            const auto began = Clock::now();
            const bool ok = pollOnce();
            const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began);
            ++figures_.total;
            if (ok) figures_.micros.push_back(std::uint32_t(took.count()));
            else ++figures_.timeouts;
            next += kPollEvery;
            if (next < Clock::now()) next = Clock::now();
            std::this_thread::sleep_until(next);
        }
    }

    bool pollOnce() {
        const int fd = connectFrom("127.0.0.1", port_, kPollTimeoutSeconds);
        if (fd < 0) return false;
        Reader r(fd);
        const auto greeting = r.line();
        // The request line goes with the command: the server reads it when it gets there.
        bool ok = greeting && *greeting == "ZELDAR" && sendAll(fd, "GETNEWDOC_357\r\n<STATUSNULL>\r\n");
        std::string rest;
        ok = ok && r.toClose(rest) && rest.rfind("GETNEWDOC\r\n<", 0) == 0;
        closeHard(fd);
        return ok;
    }

    const int port_;
    std::atomic<bool> stop_{false};
    PollFigures figures_;  // the poller's own until stop() has joined it
    std::thread thread_;
};

// ---- the attacks ---------------------------------------------------------------------------

// N connections from one address that never complete a command line: silent, or a byte
// every few seconds. A connection the server closes is opened again.
class WaitingFlood {
public:
    WaitingFlood(const char* source, int port, int count, std::chrono::seconds trickle)
        : source_(source), port_(port), count_(count), trickle_(trickle), thread_([this] { run(); }) {}
    ~WaitingFlood() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (const pollfd& p : fds_)
            if (p.fd >= 0) closeHard(p.fd);
    }
    long reopened() const { return reopened_; }
    int open() const { return open_; }

private:
    void run() {
        fds_.assign(std::size_t(count_), pollfd{-1, POLLIN, 0});
        auto nextByte = Clock::now() + trickle_;
        while (!stop_) {
            int opened = 0;
            for (pollfd& p : fds_) {
                if (p.fd >= 0 || stop_) continue;
                p.fd = connectFrom(source_, port_, 2);
                if (p.fd < 0) continue;
                if (trickle_.count() > 0) sendAll(p.fd, "G");
                if (++opened >= 200) break;  // then see what was closed meanwhile
            }
            open_ = int(std::count_if(fds_.begin(), fds_.end(), [](const pollfd& p) { return p.fd >= 0; }));
            ::poll(fds_.data(), fds_.size(), 100);
            for (pollfd& p : fds_) {
                if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buf[256];
                const ssize_t n = ::recv(p.fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0) continue;  // the greeting
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
                closeHard(p.fd);
                p.fd = -1;
                ++reopened_;
            }
            if (trickle_.count() > 0 && Clock::now() >= nextByte) {
                for (const pollfd& p : fds_)
                    if (p.fd >= 0) ::send(p.fd, "E", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                nextByte += trickle_;
            }
        }
    }

    const char* source_;
    const int port_;
    const int count_;
    const std::chrono::seconds trickle_;
    std::atomic<bool> stop_{false};
    std::atomic<long> reopened_{0};
    std::atomic<int> open_{0};
    std::vector<pollfd> fds_;
    std::thread thread_;
};

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Connections that are greeted, send one byte of a command line, and then are cut off
// without a FIN: every packet to or from their address is dropped.
class VanishedFlood {
public:
    VanishedFlood(const char* source, int port, int count) : source_(source) {
        for (int i = 0; i < count; ++i) {
            const int fd = connectFrom(source, port, 5);
            if (fd < 0) continue;
            Reader r(fd);
            const auto greeting = r.line();
            if (greeting && *greeting == "ZELDAR") ++greeted_;
            sendAll(fd, "G");
            fds_.push_back(fd);
        }
        dropping_ = run("nft add table inet zldr_flood") &&
                    run("nft 'add chain inet zldr_flood out { type filter hook output priority 0; }'") &&
                    run(std::string("nft add rule inet zldr_flood out ip saddr ") + source + " drop") &&
                    run(std::string("nft add rule inet zldr_flood out ip daddr ") + source + " drop");
    }
    ~VanishedFlood() {
        for (int fd : fds_) closeHard(fd);
        run("nft delete table inet zldr_flood");
    }
    bool dropping() const { return dropping_; }
    int greeted() const { return greeted_; }

private:
    const char* source_;
    std::vector<int> fds_;
    int greeted_ = 0;
    bool dropping_ = false;
};

// A terminal that asks for the catalogue and reads no further, and a writer beside it.
class StoppedReader {
public:
    StoppedReader(const char* source, int port, const std::string& database) : database_(database) {
        fd_ = connectFrom(source, port, 5, 4096);
        if (fd_ >= 0) {
            Reader r(fd_);
            r.line();
            sendAll(fd_, "GOODS_357\r\n");
        }
        writer_ = std::thread([this] { write(); });
    }
    ~StoppedReader() {
        stop();
        if (fd_ >= 0) closeHard(fd_);
    }

    // Stops the writer and counts the frames a checkpoint cannot copy back.
    void stop() {
        stop_ = true;
        if (writer_.joinable()) writer_.join();
    }
    long long peakWal() const { return peakWal_; }
    int heldBack() const { return heldBack_; }

private:
    void write() {
        sqlite3* db = nullptr;
        if (sqlite3_open(database_.c_str(), &db) != SQLITE_OK) return;
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* update = nullptr;
        sqlite3_prepare_v2(db, "UPDATE GOODS SET PRICE = PRICE + 1 WHERE IDN = ?", -1, &update, nullptr);
        std::mt19937 rng(7);
        while (!stop_) {
            char idn[32];
            std::snprintf(idn, sizeof idn, "G%06u", unsigned(rng() % 1000) + 1);
            sqlite3_bind_text(update, 1, idn, -1, SQLITE_TRANSIENT);
            sqlite3_step(update);
            sqlite3_reset(update);
            std::error_code ec;
            peakWal_ = std::max<long long>(peakWal_, (long long)fs::file_size(database_ + "-wal", ec));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        sqlite3_finalize(update);
        sqlite3_stmt* checkpoint = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA wal_checkpoint(PASSIVE)", -1, &checkpoint, nullptr);
        if (sqlite3_step(checkpoint) == SQLITE_ROW)
            heldBack_ = sqlite3_column_int(checkpoint, 1) - sqlite3_column_int(checkpoint, 2);
        sqlite3_finalize(checkpoint);
        sqlite3_close(db);
    }

    std::string database_;
    int fd_ = -1;
    std::thread writer_;
    std::atomic<bool> stop_{false};
    long long peakWal_ = 0;  // the writer's own until stop()
    int heldBack_ = 0;
};

// ---- the shop ----------------------------------------------------------------------------

void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// The demo shop and a generated catalogue of goods (names long enough that the download
// is far larger than the sockets' buffers), in a file the phases start from.
std::string makeShop(const std::string& binary, int goods, const std::string& into) {
    RealServer server(binary, kSettings);
    server.start();
    if (!server.waitLogLine("YES", std::chrono::seconds(120))) throw std::runtime_error("the schema was never built");
    server.stop(std::chrono::seconds(30));
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(binary.c_str(), binary.c_str(), "--home", server.home().c_str(), "--demo-data", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("--demo-data failed");
    sqlite3* db = nullptr;
    if (sqlite3_open(server.databaseFile().c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open the shop");
    const std::string fill =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(goods) +
        ") INSERT INTO GOODS(IDN, NAME, PRICE, ARTICUL, TTYPE, BALANCE) SELECT printf('G%06d', i), "
        "'Товар ' || i || ' ' || hex(randomblob(80)), 12.5, 'A' || i, 0, 1 FROM n;"
        "PRAGMA wal_checkpoint(TRUNCATE);";
    check(sqlite3_exec(db, fill.c_str(), nullptr, nullptr, nullptr), db, "goods");
    sqlite3_close(db);
    fs::create_directories(into);
    fs::copy_file(server.databaseFile(), into + "/" + kDatabase, fs::copy_options::overwrite_existing);
    return into + "/" + kDatabase;
}

// ---- the phases ----------------------------------------------------------------------------

enum class Phase { Alone, SlowLines, Silent, Vanished, StoppedReader };
const char* const kPhaseNames[] = {"alone", "520 slow command lines", "8300 silent connections", "520 vanished (no FIN)",
                                   "1 stopped reader + writer"};

struct Result {
    PollFigures polls;
    std::string note;  // what the attack itself saw
    long long logBytes = 0;
    std::string ended;
};

std::string megabytes(long long bytes) { return fmt("%.1f MB", double(bytes) / 1e6); }

Result runPhase(const std::string& binary, const std::string& shop, Phase phase, int seconds) {
    RealServer server(binary, kSettings);
    fs::create_directories(server.home() + "/DB");
    fs::copy_file(shop, server.home() + "/DB/" + kDatabase);
    server.start(true);
    if (!server.waitLogLine("YES", std::chrono::seconds(60))) throw std::runtime_error("database never available");
    const int port = server.port();
    Result result;
    const auto measure = [&] {
        Poller poller(port);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        result.polls = poller.stop();
    };
    switch (phase) {
    case Phase::Alone:
        measure();
        break;
    case Phase::SlowLines:
    case Phase::Silent: {
        const bool slow = phase == Phase::SlowLines;
        WaitingFlood flood(slow ? "127.0.0.2" : "127.0.0.3", port, slow ? 520 : 8300,
                           std::chrono::seconds(slow ? 5 : 0));
        std::this_thread::sleep_for(std::chrono::seconds(5));  // the flood stands
        measure();
        result.note = std::to_string(flood.open()) + " open, " + std::to_string(flood.reopened()) + " reopened";
        break;
    }
    case Phase::Vanished: {
        VanishedFlood flood("127.0.0.4", port, 520);
        if (!flood.dropping()) result.note = "no firewall rule (root and nftables needed); ";
        std::this_thread::sleep_for(std::chrono::seconds(1));
        measure();
        result.note += std::to_string(flood.greeted()) + " greeted";
        break;
    }
    case Phase::StoppedReader: {
        // Long enough for the write limit, and for the log to show what happened after it.
        const auto began = Clock::now();
        StoppedReader reader("127.0.0.5", port, server.databaseFile());
        Poller poller(port);
        double cutAfter = -1;
        while (Clock::now() - began < std::chrono::seconds(std::max(seconds, 60))) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            if (cutAfter < 0 && server.logText().find("(WRITE_TIMEOUT)") != std::string::npos)
                cutAfter = std::chrono::duration<double>(Clock::now() - began).count();
        }
        result.polls = poller.stop();
        reader.stop();
        result.note = "-wal peak " + megabytes(reader.peakWal()) + ", " + std::to_string(reader.heldBack()) +
                      " frames held back at the end; download " +
                      (cutAfter < 0 ? std::string("never cut") : "cut after " + fmt("%.0f s", cutAfter));
        break;
    }
    }
    result.logBytes = (long long)server.logText().size();
    result.ended = server.stop(std::chrono::seconds(60));
    return result;
}

std::string pollText(PollFigures p) {
    const std::string timeouts = std::to_string(p.timeouts) + "/" + std::to_string(p.total);
    return fmt("%8.1f", percentile(p.micros, 0.5)) + fmt("%9.1f", percentile(p.micros, 0.99)) + "  " + timeouts;
}

int runBench(int argc, char** argv) {
    std::vector<std::pair<std::string, std::string>> servers;
    int seconds = 30, goods = 50000;
    std::vector<int> phases = {0, 1, 2, 3, 4};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--server" && i + 1 < argc) {
            const std::string v = argv[++i];
            const auto eq = v.find('=');
            if (eq == std::string::npos) servers.emplace_back(v, v);
            else servers.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        } else if (a == "--seconds" && i + 1 < argc) {
            seconds = std::max(5, std::atoi(argv[++i]));
        } else if (a == "--goods" && i + 1 < argc) {
            goods = std::max(1000, std::atoi(argv[++i]));
        } else if (a == "--phases" && i + 1 < argc) {
            phases.clear();
            for (const char* p = argv[++i]; *p; ++p)
                if (*p >= '0' && *p <= '4') phases.push_back(*p - '0');
        } else {
            std::fprintf(stderr, "usage: flood [--server NAME=BIN]... [--seconds S] [--goods N] [--phases 01234]\n");
            return 2;
        }
    }
    if (servers.empty()) servers.emplace_back("this", ZLDR_SERVER_BINARY);
    raiseOpenFileLimit();
    ::signal(SIGPIPE, SIG_IGN);

    char tmpl[] = "/tmp/zldr-flood-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    const std::string work = tmpl;
    std::map<std::string, std::string> shops;
    for (const auto& [name, binary] : servers) shops[name] = makeShop(binary, goods, work + "/" + name);

    std::printf("poll GETNEWDOC_357 every %d ms, time-out %d s; %d s per phase; %d goods; settings: %s\n",
                int(kPollEvery.count()), kPollTimeoutSeconds, seconds, goods, "WRITE_TIMEOUT=20, the rest default");
    std::printf("%-26s %-10s %8s %9s  %-10s %9s  %s\n", "phase", "server", "p50 ms", "p99 ms", "time-outs", "log",
                "attack");
    for (const int ph : phases) {
        for (const auto& [name, binary] : servers) {
            Result r = runPhase(binary, shops[name], Phase(ph), seconds);
            std::printf("%-26s %-10s %s  %9s  %s%s\n", kPhaseNames[ph], name.c_str(), pollText(r.polls).c_str(),
                        fmt("%.1f kB", double(r.logBytes) / 1000).c_str(), r.note.c_str(),
                        r.ended == "exit status 0" ? "" : ("; stop: " + r.ended).c_str());
            std::fflush(stdout);
        }
    }
    fs::remove_all(work);
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return benchMain("flood", argc, argv, [&] { return runBench(argc, argv); }); }
