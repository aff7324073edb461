#pragma once
// A balanced site on loopback: two (or more) real servers on one embedded database, each
// in a program folder of its own whose DB folder is one shared folder, behind Debian's
// haproxy in TCP mode; and terminals that poll through the balancer without pause.
// The C++ library, POSIX and the base layer only, so a benchmark can run it too.

#include "base/thread_annotations.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace zldr::test {

struct SiteOptions {
    std::string serverBinary;  // the server to run
    // true: the balancer reads "/health" on each status port; false: it only checks that
    // the terminal port accepts a connection (what a site without the health check has).
    bool healthChecks = true;
    int stopGrace = 5;  // STOP_GRACE of each server; 0 leaves it unset
    int servers = 2;
};

class BalancedSite {
public:
    explicit BalancedSite(SiteOptions options);
    ~BalancedSite();  // kills what still runs
    BalancedSite(const BalancedSite&) = delete;
    BalancedSite& operator=(const BalancedSite&) = delete;

    // False when haproxy is not installed.
    static bool BalancerInstalled();

    // Starts the servers one after the other (the first builds the schema), then the
    // balancer, and waits until it counts every server as up. On failure, why.
    bool start(std::string& why);

    int frontPort() const { return frontPort_; }
    int terminalPort(int server) const { return servers_[std::size_t(server)].port; }
    int statusPort(int server) const { return servers_[std::size_t(server)].statusPort; }
    std::string home(int server) const { return servers_[std::size_t(server)].home; }
    std::string root() const { return root_; }

    // Starts a server again on its folder and ports; waits until it greets.
    bool startServer(int server, std::string& why);
    // SIGTERM, and its exit status once it ended (-1: not in time, or not normally).
    int stopServer(int server, std::chrono::seconds timeout);
    // SIGKILL, reaped.
    void killServer(int server);

    // The balancer's state of a server ("UP", "DOWN", "UP 1/2", ...); empty when unknown.
    std::string balancerState(int server) const;
    bool waitForBalancerState(int server, const std::string& state, std::chrono::seconds timeout) const;
    // A counter of the balancer's line for the backend ("wretr", "wredis", ...); -1 unknown.
    long long backendCounter(const std::string& column) const;

    // The server's log so far, all its files in name order.
    std::string log(int server) const;

private:
    struct Server {
        std::string home;
        int port = 0;
        int statusPort = 0;
        pid_t pid = -1;
    };
    std::string balancerQuery(const std::string& command) const;
    void writeSettings(const Server& s) const;
    bool spawn(Server& s);
    void stopBalancer();

    SiteOptions options_;
    std::string root_;
    std::vector<Server> servers_;
    int frontPort_ = 0;
    pid_t balancer_ = -1;
};

// One poll of a terminal: the greeting, "GETNEWDOC_<id>", the settings record and
// "<STATUSNULL>", until the server closes.
struct Poll {
    enum class Outcome { Ok, NoConnection, NoGreeting, Cut, Unavailable, ErrorReply };
    std::chrono::steady_clock::time_point start, end;
    Outcome outcome = Outcome::Ok;
    std::string detail;  // what went wrong
};
const char* OutcomeName(Poll::Outcome o);

// Terminals that poll a port on threads of their own until stopped.
class Pollers {
public:
    // pause: between one terminal's polls (zero: none).
    Pollers(int port, int terminals, std::chrono::milliseconds pause = std::chrono::milliseconds(0));
    ~Pollers();
    void stop();
    std::vector<Poll> polls() const EXCLUDES(mutex_);

private:
    void run(int terminal) EXCLUDES(mutex_);

    int port_;
    std::chrono::milliseconds pause_;
    std::atomic<bool> stop_{false};
    mutable Mutex mutex_;
    std::vector<Poll> polls_ GUARDED_BY(mutex_);
    std::vector<std::thread> threads_;
};

// The body of GET path on a loopback port; empty when nothing answers.
std::string HttpGet(int port, const std::string& path);

// The failed polls among polls.
std::vector<Poll> Failed(const std::vector<Poll>& polls);

}  // namespace zldr::test
