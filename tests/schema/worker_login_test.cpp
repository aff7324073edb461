// The worker against a SQL Server that cannot be reached, through the real ODBC driver
// (FreeTDS): a cycle makes one login attempt and reports "NO" within one login time-out,
// whatever the number of groups in the schedule.

#include "schema/db_executor.h"
#include "schema/schedule.h"
#include "schema/worker.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace zldr;
using namespace zldr::schema;

namespace {

constexpr int kLoginTimeout = 2;

int boundSocket(int* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *port = ntohs(addr.sin_port);
    return fd;
}

// Accepts connections, counts them, and never sends a byte.
class SilentServer {
public:
    SilentServer() {
        fd_ = boundSocket(&port_);
        ::listen(fd_, 16);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0) continue;
                ++accepted_;
                held_.push_back(c);
            }
        });
    }
    ~SilentServer() {
        stop_ = true;
        thread_.join();
        for (int c : held_) ::close(c);
        ::close(fd_);
    }
    int port() const { return port_; }
    int accepted() const { return accepted_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::vector<int> held_;
    std::thread thread_;
};

// A port nobody listens on: bound once to learn a free number, then released.
int closedPort() {
    int port = 0;
    ::close(boundSocket(&port));
    return port;
}

db::ConnectionInfo sqlServerAt(int port) {
    db::ConnectionInfo info;
    info.engine = db::Engine::Mssql;
    info.databaseName = QStringLiteral("TSD_DEPOT");
    info.odbcString = QStringLiteral("DRIVER={FreeTDS};SERVER=127.0.0.1;PORT=%1;DATABASE=TSD_DEPOT;UID=sa;"
                                     "PWD=secret;TDS_Version=7.4;ClientCharset=UTF-8")
                          .arg(port);
    return info;
}

struct CycleRun {
    QStringList log, states;
    std::chrono::milliseconds elapsed{0};
};

// Two cycles of the whole schedule; each cycle is timed on its own.
std::vector<CycleRun> twoCycles(int port) {
    db::ConnectionOptions options;
    options.loginTimeout = kLoginTimeout;
    std::vector<CycleRun> runs(2);
    CycleRun* current = nullptr;
    SchemaWorker worker(std::make_unique<DbStatementExecutor>(sqlServerAt(port), options), MainSchedule(),
                        {[&](const QString& l) { current->log << l; }, [&](const QString& s) { current->states << s; }});
    for (CycleRun& r : runs) {
        current = &r;
        const auto start = std::chrono::steady_clock::now();
        worker.runCycle();
        r.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }
    return runs;
}

// A cycle that could not log in: the cycle lines, the failure under "0341" and its
// message, "NO"; no group got as far as a statement of its own.
void expectOneFailedLogin(const CycleRun& r) {
    EXPECT_EQ(r.states, QStringList({"NO"}));
    ASSERT_EQ(r.log.size(), 5) << r.log.join("\n").toStdString();
    EXPECT_EQ(r.log[0], "BEGIN_Test_Connect");
    EXPECT_TRUE(r.log[1].startsWith(SchemaErrorText("0341", ""))) << r.log[1].toStdString();
    EXPECT_EQ(r.log[3], "NO");
    EXPECT_EQ(r.log[4], "END_Test_Connect");
    // One login time-out at most; a second attempt would take as long again.
    EXPECT_LT(r.elapsed.count(), 2 * kLoginTimeout * 1000) << r.elapsed.count() << " ms";
}

TEST(WorkerLogin, ClosedPortOneAttemptPerCycle) {
    for (const CycleRun& r : twoCycles(closedPort())) expectOneFailedLogin(r);
}

TEST(WorkerLogin, ServerThatNeverAnswersOneAttemptPerCycle) {
    SilentServer server;
    const std::vector<CycleRun> runs = twoCycles(server.port());
    for (const CycleRun& r : runs) expectOneFailedLogin(r);
    EXPECT_EQ(server.accepted(), 2);
}

}  // namespace
