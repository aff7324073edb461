// Terminal load: many terminals doing short exchanges at once, against the real server
// and against a minimal thread-per-connection greeting server, with a thousand idle
// terminals connected meanwhile. Prints one table; never fails on the figures.
//
//   terminal_load [--server BIN] [--duration S] [--idle N] [--levels 1,8,...] [--db-levels 8,32] [--keep-home]
//   terminal_load --minimal-server        the comparison server; prints its port, serves until killed

#include "zldr_server.h"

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
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zldr::bench;


// The two exchanges differ in how the reply ends: one fixed line followed by a close, or a text of
// any length read until the close.
enum class Command { TestConnection, Units };

const char* commandText(Command c) { return c == Command::TestConnection ? "TESTCONNECTION" : "UNITS_357"; }

// One terminal exchange; empty on success, else what went wrong.
std::string exchange(int port, Command command) {
    // On failure connectGreeted() has closed the socket itself. From here on each way out must
    // close it, either through s.fail() or through closeHard() at the end.
    GreetedSocket s = connectGreeted(port);
    if (s.fd < 0) return s.error;
    const int fd = s.fd;
    Reader& reader = s.reader;
    // The error text is built before s.fail() runs, so closing the socket cannot overwrite errno
    // first.
    if (!sendAll(fd, std::string(commandText(command)) + "\r\n")) return s.fail(errnoText("send", errno));
    std::string rest;
    if (command == Command::TestConnection) {
        const auto reply = reader.line();
        if (!reply) return s.fail("reply: " + reader.error());
        // The texts become keys of the error map, so the quoted part is cut at 60 characters.
        if (*reply != "TESTCONNECTION") return s.fail("reply: unexpected '" + reply->substr(0, 60) + "'");
        // The exchange counts as complete only when the server has closed as well, and bytes after
        // the reply line make it a failure.
        if (!reader.toClose(rest)) return s.fail("close: " + reader.error());
        if (!rest.empty()) return s.fail("close: extra bytes after the reply");
    } else {
        if (!reader.toClose(rest)) return s.fail("reply: " + reader.error());
        if (rest.find(kUnavailable) != std::string::npos) return s.fail("reply: database unavailable");
        // If no line feed follows, lf is npos and lf - at is huge, so the minimum cuts the quoted
        // text at 100 characters.
        if (const std::size_t at = errorLine(rest); at != std::string::npos) {
            const std::size_t lf = rest.find('\n', at);
            return s.fail("reply: error line '" + rest.substr(at, std::min<std::size_t>(lf - at, 100)) + "'");
        }
    }
    closeHard(fd);
    return {};
}

// ---- process figures -------------------------------------------------------------------

struct CpuTicks {
    // Processor time in clock ticks, not milliseconds; loadMain() converts it. While ok is false
    // the numbers mean nothing and the table shows "-".
    long long user = 0, system = 0;
    bool ok = false;
};

// A process that is gone gives an empty text and so a result with ok still false.
CpuTicks processCpu(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    CpuTicks t;
    // The process name stands in parentheses and may itself hold spaces or parentheses, so
    // splitting starts after the last one.
    const std::size_t paren = all.rfind(')');
    if (paren == std::string::npos) return t;
    std::istringstream rest(all.substr(paren + 1));
    std::vector<std::string> fields;
    std::string s;
    while (rest >> s) fields.push_back(s);
    // After the name: state is field 3, utime 14, stime 15.
    if (fields.size() < 13) return t;
    // The first entry after the name is field 3, so field n sits at index n - 3: utime at 11 and
    // stime at 12. That is why at least 13 entries are required.
    t.user = std::atoll(fields[11].c_str());
    t.system = std::atoll(fields[12].c_str());
    t.ok = true;
    return t;
}

// The server refuses database commands until its first schema cycle found the database.
bool waitDatabase(RealServer& server, std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // ended() is asked in each round so that a server that died is not waited for until the
    // deadline.
    while (Clock::now() < deadline && !server.ended()) {
        if (exchange(server.port(), Command::Units).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// ---- load ------------------------------------------------------------------------------

struct LevelResult {
    // The name also serves as a key: loadMain() matches rows of the two servers by command and
    // terminal count under it.
    std::string server;
    Command command = Command::TestConnection;
    int terminals = 0;
    std::uint64_t ok = 0;
    double seconds = 0;
    double p50 = 0, p99 = 0;  // ms
    std::uint64_t errors = 0;
    std::map<std::string, std::uint64_t> errorKinds;
    CpuTicks cpuBefore, cpuAfter;
    // Counts successful exchanges alone and gives 0 when no time was measured.
    double rate() const { return seconds > 0 ? double(ok) / seconds : 0; }
};

// Runs one thread per terminal, each repeating whole exchanges, with a new connection every time,
// until the deadline. The results are merged after all threads have been joined.
LevelResult runLevel(ServerUnderTest& server, Command command, int terminals, double duration) {
    LevelResult r;
    r.server = server.name();
    r.command = command;
    r.terminals = terminals;
    // Each thread writes to its own element, so no lock is needed while the load runs.
    struct PerThread {
        std::vector<std::uint32_t> latencies;  // microseconds
        std::map<std::string, std::uint64_t> errors;
    };
    std::vector<PerThread> per(static_cast<std::size_t>(terminals));
    // Holds the threads back until the deadline is set. The store to go comes after the plain
    // write to deadline, so a thread that sees true also sees the deadline.
    std::atomic<bool> go{false};
    std::atomic<int> ready{0};
    Clock::time_point deadline;
    std::vector<std::thread> threads;
    threads.reserve(std::size_t(terminals));
    for (int i = 0; i < terminals; ++i) {
        threads.emplace_back([&, i] {
            PerThread& me = per[std::size_t(i)];
            // Done before the thread reports ready, which keeps the first allocation out of the
            // measured time.
            me.latencies.reserve(65536);
            ++ready;
            while (!go.load()) std::this_thread::yield();
            while (Clock::now() < deadline) {
                const auto t0 = Clock::now();
                const std::string error = exchange(server.port(), command);
                const auto t1 = Clock::now();
                // Failed exchanges are counted by their text and leave no latency, so a time-out
                // does not shift the percentiles.
                if (error.empty())
                    me.latencies.push_back(std::uint32_t(std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count()));
                else
                    ++me.errors[error];
            }
        });
    }
    while (ready.load() < terminals) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Taken when all threads are waiting at the gate, so starting them is not part of the row.
    r.cpuBefore = processCpu(server.pid());
    const auto start = Clock::now();
    deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(duration));
    go = true;
    for (auto& t : threads) t.join();
    // Threads finish the exchange they are in when the deadline passes, so the row may last longer
    // than asked. The rate uses this real length, not the requested one.
    const auto end = Clock::now();
    r.cpuAfter = processCpu(server.pid());
    r.seconds = std::chrono::duration<double>(end - start).count();
    std::vector<std::uint32_t> all;
    for (auto& p : per) {
        all.insert(all.end(), p.latencies.begin(), p.latencies.end());
        for (const auto& [k, n] : p.errors) {
            r.errorKinds[k] += n;
            r.errors += n;
        }
    }
    r.ok = all.size();
    // percentile() reorders the vector, which is harmless here because its order carries no
    // meaning and each call selects anew. With no successful exchange both figures are NAN.
    r.p50 = percentile(all, 0.50);
    r.p99 = percentile(all, 0.99);
    return r;
}

// Terminals that connected, were greeted and then say nothing.
struct IdleTerminals {
    // Holds the sockets that were greeted; they stay open until closeAll(). Failures are counted
    // by their text.
    std::vector<int> fds;
    std::map<std::string, int> failures;

    void open(int port, int count) {
        fds.reserve(std::size_t(count));
        for (int i = 0; i < count; ++i) {
            std::string error;
            const int fd = connectTo(port, error);
            if (fd < 0) {
                ++failures[error];
                continue;
            }
            // The Reader does not close the descriptor, so the connection outlives this local
            // object.
            Reader r(fd);
            const auto g = r.line();
            if (!g || *g != "ZELDAR") {
                ++failures["idle greeting: " + (g ? "unexpected '" + *g + "'" : r.error())];
                closeHard(fd);
                continue;
            }
            fds.push_back(fd);
        }
    }

    // How many the server still holds open.
    int stillOpen() const {
        int n = 0;
        for (int fd : fds) {
            char c;
            // Peeking without waiting tells the states apart: EAGAIN means open and silent, 0
            // means closed by the server, and another error means broken. A socket with unread
            // bytes is not counted either.
            const ssize_t got = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ++n;
        }
        return n;
    }

    void closeAll() {
        for (int fd : fds) closeHard(fd);
        fds.clear();
    }
};

// What is known about a server beyond its levels. The value -1 stands for a figure that could not
// be read.
struct ServerNotes {
    std::string name;
    int idleWanted = 0;
    int idleOpened = 0;
    int idleStillOpen = 0;
    std::map<std::string, int> idleFailures;
    long threadsWithIdle = -1;
    long peakRssKb = -1;
    std::string ended;  // how it ended at stop, or while under load
    bool crashedUnderLoad = false;
};

// Empty items are skipped, so "1,,8" gives 1 and 8.
std::vector<int> parseList(const std::string& s) {
    std::vector<int> v;
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, ','))
        if (!item.empty()) v.push_back(std::atoi(item.c_str()));
    return v;
}


// Runs the levels against one server with the idle terminals held open throughout.
void measure(ServerUnderTest& server, int idle, const std::vector<std::pair<Command, int>>& plan, double duration,
             std::vector<LevelResult>& results, ServerNotes& notes) {
    notes.name = server.name();
    notes.idleWanted = idle;
    IdleTerminals idlers;
    idlers.open(server.port(), idle);
    notes.idleOpened = int(idlers.fds.size());
    notes.idleFailures = idlers.failures;
    // The thread count is read after this pause, so it reflects the server with the idle terminals
    // settled and no load yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    notes.threadsWithIdle = statusValue(server.pid(), "Threads");
    for (const auto& [command, terminals] : plan) {
        std::fprintf(stderr, "  %s %s x%d ...\n", server.name().c_str(), commandText(command), terminals);
        results.push_back(runLevel(server, command, terminals, duration));
        // When the server has ended, the remaining levels are dropped, since each exchange would
        // just fail. ended() also clears the process id, so the peak memory read below becomes -1.
        if (auto e = server.ended()) {
            notes.crashedUnderLoad = true;
            notes.ended = *e;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // Must come before closeAll(), which empties the list that is counted.
    notes.idleStillOpen = idlers.stillOpen();
    notes.peakRssKb = statusValue(server.pid(), "VmHWM");
    idlers.closeAll();
}

int loadMain(const std::string& binary, double duration, int idle, const std::vector<int>& levels,
             const std::vector<int>& dbLevels, bool keepHome) {
    ::signal(SIGPIPE, SIG_IGN);
    // Done before any server is forked, because child processes inherit the limit. Each terminal
    // needs a descriptor on both sides.
    raiseOpenFileLimit();
    rlimit rl{};
    ::getrlimit(RLIMIT_NOFILE, &rl);
    const long tick = ::sysconf(_SC_CLK_TCK);
    std::fprintf(stderr, "open-file limit %llu, %u CPUs, %.1f s per level, %d idle terminals\n",
                 static_cast<unsigned long long>(rl.rlim_cur), std::thread::hardware_concurrency(), duration, idle);

    std::vector<LevelResult> results;
    std::vector<ServerNotes> notes;
    std::string realLogTail;

    {
        // The enclosing block ends the life of this server before the minimal one starts, so the
        // two do not compete for the processors.
        RealServer real(binary);
        if (keepHome) real.keepHome();
        std::fprintf(stderr, "starting %s in %s ...\n", binary.c_str(), real.home().c_str());
        real.start();
        const bool database = waitDatabase(real, std::chrono::seconds(60));
        std::vector<std::pair<Command, int>> plan;
        for (int n : levels) plan.emplace_back(Command::TestConnection, n);
        if (database)
            for (int n : dbLevels) plan.emplace_back(Command::Units, n);
        else
            std::fprintf(stderr, "the database never became available: UNITS_357 left out\n");
        ServerNotes n;
        measure(real, idle, plan, duration, results, n);
        // A text is already there if the server ended under load; stopping it again would add
        // nothing.
        if (n.ended.empty()) n.ended = real.stop(std::chrono::seconds(60));
        bool anyError = n.crashedUnderLoad || n.idleStillOpen != n.idleOpened || n.idleOpened != idle;
        // At this point results holds rows of the real server alone, as the minimal one runs
        // later.
        for (const auto& r : results) anyError = anyError || r.errors > 0;
        if (anyError) {
            const std::string log = real.logText();
            std::size_t pos = log.size();
            // Each round moves pos back to the previous newline. When the log ends in a newline
            // the first round finds that one, so 25 rounds leave 24 lines; a shorter log is taken
            // whole.
            for (int lines = 0; lines < 25 && pos > 0; ++lines) {
                const std::size_t p = log.rfind('\n', pos - 1);
                pos = p == std::string::npos ? 0 : p;
            }
            realLogTail = log.substr(pos);
            const std::string out = real.outputText();
            if (!out.empty()) realLogTail += "\n--- server stdout/stderr ---\n" + out.substr(0, 4000);
        }
        if (keepHome) std::fprintf(stderr, "server home kept: %s\n", real.home().c_str());
        notes.push_back(n);
    }
    {
        MinimalServer minimal;
        std::fprintf(stderr, "starting the minimal server ...\n");
        // The comparison server is this same executable, started again with its own option and
        // answered by benchMain().
        minimal.start(selfPath());
        std::vector<std::pair<Command, int>> plan;
        // The minimal server answers every line with the same text, so a database command would
        // have nothing to compare.
        for (int n : levels) plan.emplace_back(Command::TestConnection, n);
        ServerNotes n;
        measure(minimal, idle, plan, duration, results, n);
        if (n.ended.empty()) n.ended = minimal.stop(std::chrono::seconds(10));
        notes.push_back(n);
    }

    // The returned pointer refers into results, which must not grow while it is in use; by now
    // both servers have been measured.
    auto find = [&](const std::string& server, Command c, int terminals) -> const LevelResult* {
        for (const auto& r : results)
            if (r.server == server && r.command == c && r.terminals == terminals) return &r;
        return nullptr;
    };

    std::printf("\nTerminal load: %.1f s per row, %d idle terminals held open against the server under test, "
                "time-out %d s\n",
                duration, idle, kTimeoutSeconds);
    std::printf("%-11s %-15s %5s %10s %8s %8s %8s %8s %8s %8s %8s\n", "server", "command", "terms", "exch/s",
                "ours/min", "p50 ms", "p99 ms", "errors", "exchngs", "usr ms/x", "sys ms/x");
    for (const auto& r : results) {
        // Filled for rows of the real server that have a counterpart. 4000 exchanges a second
        // against 10000 give "0.40!", while 5000 give "0.50" without a mark.
        std::string ratio = "";
        if (r.server == "zldrserver" && r.command == Command::TestConnection)
            if (const LevelResult* m = find("minimal", r.command, r.terminals); m && m->rate() > 0)
                ratio = fmt("%.2f", r.rate() / m->rate()) + (r.rate() / m->rate() >= 0.5 ? "" : "!");
        double usr = NAN, sys = NAN;
        if (r.cpuBefore.ok && r.cpuAfter.ok && r.ok > 0) {
            // Ticks become milliseconds per exchange: 300 ticks at 100 a second are 3000 ms, which
            // over 6000 exchanges is 0.5 ms.
            usr = double(r.cpuAfter.user - r.cpuBefore.user) * 1000.0 / double(tick) / double(r.ok);
            sys = double(r.cpuAfter.system - r.cpuBefore.system) * 1000.0 / double(tick) / double(r.ok);
        }
        std::printf("%-11s %-15s %5d %10.0f %8s %8s %8s %8llu %8llu %8s %8s\n", r.server.c_str(), commandText(r.command),
                    r.terminals, r.rate(), ratio.c_str(), fmt("%.2f", r.p50).c_str(), fmt("%.2f", r.p99).c_str(),
                    static_cast<unsigned long long>(r.errors), static_cast<unsigned long long>(r.ok),
                    fmt("%.3f", usr).c_str(), fmt("%.3f", sys).c_str());
    }
    std::printf("aim: ours/min >= 0.5 for TESTCONNECTION (\"!\" marks a row below it); CPU is the server "
                "process's utime/stime over the row (tick %ld ms)\n",
                1000 / tick);

    std::printf("\n");
    for (const auto& n : notes) {
        std::printf("%-11s idle terminals: %d of %d connected and greeted, %d still open at the end; "
                    "threads with them: %ld; peak RSS %.1f MB; %s: %s\n",
                    n.name.c_str(), n.idleOpened, n.idleWanted, n.idleStillOpen, n.threadsWithIdle,
                    double(n.peakRssKb) / 1024.0, n.crashedUnderLoad ? "ENDED UNDER LOAD" : "stop", n.ended.c_str());
        for (const auto& [k, c] : n.idleFailures) std::printf("    idle failure x%d: %s\n", c, k.c_str());
    }
    bool anyErrors = false;
    for (const auto& r : results)
        for (const auto& [k, c] : r.errorKinds) {
            // The heading is printed with the first entry, so a run without errors shows no empty
            // section.
            if (!anyErrors) std::printf("\nerrors:\n");
            anyErrors = true;
            std::printf("  %-11s %-15s x%-4d %8llu  %s\n", r.server.c_str(), commandText(r.command), r.terminals,
                        static_cast<unsigned long long>(c), k.c_str());
        }
    if (!realLogTail.empty()) std::printf("\nlast lines of the zldrserver log:\n%s\n", realLogTail.c_str());
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return benchMain("terminal_load", argc, argv, [&] {
        std::string binary = ZLDR_SERVER_BINARY;
        double duration = 3;
        int idle = 1000;
        std::vector<int> levels{1, 8, 50, 64, 200};
        std::vector<int> dbLevels{8, 32};
        bool keepHome = false;
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            // An option given last without its value fails this test and falls through to the
            // usage text, so argv is not read past its end.
            const bool more = i + 1 < argc;
            if (a == "--server" && more) binary = argv[++i];
            else if (a == "--duration" && more) duration = std::atof(argv[++i]);
            else if (a == "--idle" && more) idle = std::atoi(argv[++i]);
            else if (a == "--levels" && more) levels = parseList(argv[++i]);
            else if (a == "--db-levels" && more) dbLevels = parseList(argv[++i]);
            else if (a == "--keep-home") keepHome = true;
            else {
                std::fprintf(stderr,
                             "usage: %s [--server BIN] [--duration S] [--idle N] [--levels 1,8,...] "
                             "[--db-levels 8,32] [--keep-home]\n",
                             argv[0]);
                // Wrong arguments end with status 2, which benchMain() passes on; exceptions end
                // with 1.
                return 2;
            }
        }
        if (duration <= 0 || idle < 0) {
            std::fprintf(stderr, "duration must be positive and idle not negative\n");
            return 2;
        }
        return loadMain(binary, duration, idle, levels, dbLevels, keepHome);
    });
}
