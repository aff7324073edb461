// The balanced site's drill: two servers on one embedded database behind haproxy, 50
// terminals polling without pause; each server in turn is stopped with SIGTERM and started
// again, then one is killed with SIGKILL. Prints how many polls failed of how many.
//   --binary PATH   the server to run (default: the one built with this benchmark)
//   --tcp-checks    the balancer only checks that the terminal port accepts (no /health)
//   --grace S       STOP_GRACE of the servers (default 5; 0 leaves it unset)
//   --terminals N   polling terminals (default 50)

#include "support/balanced_site.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

using namespace zldr::test;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

void waitForPolls(const Pollers& p, std::size_t more) {
    const std::size_t from = p.polls().size();
    const auto deadline = Clock::now() + 60s;
    while (p.polls().size() < from + more && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
}

void summary(const char* what, const std::vector<Poll>& polls) {
    const std::vector<Poll> failed = Failed(polls);
    std::printf("%-16s %6zu of %7zu polls failed", what, failed.size(), polls.size());
    std::size_t by[6] = {};
    for (const Poll& p : failed) ++by[int(p.outcome)];
    const char* sep = " (";
    for (int o = 1; o < 6; ++o)
        if (by[o]) {
            std::printf("%s%zu %s", sep, by[o], OutcomeName(Poll::Outcome(o)));
            sep = ", ";
        }
    std::printf("%s\n", failed.empty() ? "" : ")");
}

}  // namespace

int main(int argc, char** argv) {
    SiteOptions options{ZLDR_SERVER_BINARY};
    int terminals = 50;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--binary" && i + 1 < argc) options.serverBinary = argv[++i];
        else if (a == "--tcp-checks") options.healthChecks = false;
        else if (a == "--grace" && i + 1 < argc) options.stopGrace = std::atoi(argv[++i]);
        else if (a == "--terminals" && i + 1 < argc) terminals = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: balancer_drill [--binary PATH] [--tcp-checks] [--grace S] [--terminals N]\n");
            return 2;
        }
    }
    if (!BalancedSite::BalancerInstalled()) {
        std::fprintf(stderr, "balancer_drill: haproxy is not installed\n");
        return 1;
    }
    std::printf("server %s, %s checks, STOP_GRACE %d, %d terminals without pause\n", options.serverBinary.c_str(),
                options.healthChecks ? "/health" : "TCP", options.stopGrace, terminals);
    const std::string upState = "UP";
    {
        BalancedSite site(options);
        std::string why;
        if (!site.start(why)) {
            std::fprintf(stderr, "balancer_drill: %s\n", why.c_str());
            return 1;
        }
        Pollers pollers(site.frontPort(), terminals);
        waitForPolls(pollers, 2000);
        for (int server = 0; server < 2; ++server) {
            const int code = site.stopServer(server, 180s);
            if (code != 0) std::printf("server %d ended with %d\n", server + 1, code);
            waitForPolls(pollers, 2000);
            if (!site.startServer(server, why) || !site.waitForBalancerState(server, upState, 90s)) {
                std::fprintf(stderr, "balancer_drill: %s\n", why.c_str());
                return 1;
            }
            waitForPolls(pollers, 2000);
        }
        pollers.stop();
        summary("rolling restart", pollers.polls());
    }
    {
        BalancedSite site(options);
        std::string why;
        if (!site.start(why)) {
            std::fprintf(stderr, "balancer_drill: %s\n", why.c_str());
            return 1;
        }
        Pollers pollers(site.frontPort(), terminals);
        waitForPolls(pollers, 2000);
        const Clock::time_point killedAt = Clock::now();
        site.killServer(0);
        const Clock::time_point deadAt = Clock::now();
        site.waitForBalancerState(0, "DOWN", 60s);
        waitForPolls(pollers, 2000);
        pollers.stop();
        const std::vector<Poll> polls = pollers.polls();
        summary("SIGKILL", polls);
        std::size_t later = 0;
        for (const Poll& p : Failed(polls)) later += (p.start < deadAt && p.end > killedAt) ? 0 : 1;
        std::printf("%-16s %6zu failed polls were not running at the kill\n", "", later);
    }
    return 0;
}
