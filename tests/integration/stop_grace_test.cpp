// The stop of a balanced site: SIGTERM with STOP_GRACE turns the health check to 503 at
// once, terminals are served on through the grace, an exchange still running when it ends
// runs to its reply, and a second signal cuts the grace short.

#include "support/document_fixture.h"
#include "support/server_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace zldr::test;
using namespace std::chrono_literals;

namespace {

// The status of GET /health, 0 when nothing answers.
int HealthStatus(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Bounds one probe to 10 seconds of waiting for data: a server that accepts but stays silent
    // counts as status 0 instead of hanging the caller's polling loop.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int status = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const char request[] = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        // The length leaves out the literal's closing NUL, and MSG_NOSIGNAL keeps a peer that has
        // already closed from ending the test process with SIGPIPE.
        [[maybe_unused]] auto sent = ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
        char buf[256];
        const ssize_t n = ::recv(fd, buf, sizeof buf - 1, 0);
        // In "HTTP/1.1 503 ..." the version fills positions 0 to 7 and a space position 8, so the
        // code is the three characters from 9. With n above 12 all three are there; a shorter
        // first chunk leaves the status at 0.
        if (n > 12) status = std::atoi(std::string(buf, size_t(n)).substr(9, 3).c_str());
    }
    ::close(fd);
    return status;
}

// Any other status, including 0 while the port is still closed, only means another try. The
// deadline is checked between probes, so a slow last probe can run past the 60 seconds.
bool WaitForHealth(int port, int status) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (HealthStatus(port) == status) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

ServerProcess::Options GraceOptions(int statusPort, int seconds) {
    ServerProcess::Options options;
    options.extraSettings = {QStringLiteral("STATUS_PORT=%1").arg(statusPort), QStringLiteral("STOP_GRACE=%1").arg(seconds)};
    return options;
}

TEST(StopGrace, ServesThroughTheGraceAndLetsTheRunningExchangeEnd) {
    const int statusPort = FreePort();
    // The grace is short because this test lets it run out. The complete exchange and the opening
    // of the held one both have to fit into these 3 seconds.
    DocumentServer server(GraceOptions(statusPort, 3));
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    ASSERT_TRUE(WaitForHealth(statusPort, 200)) << server.log().toStdString();
    // Both rows go in before the signal so they use up none of the grace. The device's text comes
    // back in the connection test below, and the document is the one the held exchange changes.
    AddDevice(server.db(), "357", QStringLiteral("ТДАА"));
    AddDocument(server.db(), QStringLiteral("ПРИХОД"), QStringLiteral("05.03.2024 14:07:09"), "1", QStringLiteral("НОВЫЙ"));

    ::kill(server.process().pid(), SIGTERM);
    ASSERT_TRUE(WaitForHealth(statusPort, 503));
    // Still served in full while the balancer moves terminals away.
    EXPECT_EQ(server.exchange(QStringLiteral("TESTCONNECTION_DEVPRF_357")).value(1), QStringLiteral("TESTCONNECTION_ТДАА"));

    // An exchange that is running when the grace ends: the stop waits for its reply.
    TerminalClient held(server.port());
    ASSERT_EQ(held.readLine().value_or(QString()), QStringLiteral("ZELDAR"));
    // The command is sent without its data line, which leaves the exchange open halfway for as
    // long as the test wants.
    held.sendLine(QStringLiteral("SETDOCSTATUS_357"));
    ASSERT_EQ(held.readLine().value_or(QString()), QStringLiteral("<READY_SETDOCSTATUS>"));
    // The (1) is the held exchange. Sending its data only after this log line proves that the
    // reply comes after the grace has ended.
    ASSERT_TRUE(server.waitForLogText(QStringLiteral("Остановка: ожидание завершения обменов с терминалами (1)")))
        << server.log().toStdString();
    // TYPE, DATE and NUMBER repeat the values given to AddDocument; with a different one the
    // update would not be aimed at that row.
    held.sendLine(StatusLine(QStringLiteral("ВРАБОТЕ"), {{"TYPE", QStringLiteral("ПРИХОД")},
                                                        {"DATE", QStringLiteral("05.03.2024 14:07:09")},
                                                        {"NUMBER", "1"},
                                                        {"IDDEV", "357"},
                                                        {"NAME", QStringLiteral("Иванов")}}));
    EXPECT_EQ(held.readLine().value_or(QString()), QStringLiteral("<COMMIT_SETDOCSTATUS>"));
    // Read after the commit line has arrived, so the new status must already be stored when the
    // terminal is told so.
    EXPECT_EQ(server.db().rows("select STATUS from DOC_HEADER where NUMBER = '1'").value(0),
              QStringList({QStringLiteral("ВРАБОТЕ")}));

    // No further signal is sent here: the process has to end by itself once the held exchange is
    // done. The log is read after the exit, when its last line is final.
    EXPECT_EQ(server.process().waitForExit(120s), 0);
    const QStringList log = server.logLines();
    EXPECT_TRUE(log.contains(QStringLiteral("Остановка: терминалы обслуживаются ещё до 3 с (STOP_GRACE), пока "
                                            "балансировщик переводит их на другие серверы")))
        << log.join('\n').toStdString();
    EXPECT_EQ(log.last(), QStringLiteral("ZELDAR service ЗАКРЫТ"));
}

TEST(StopGrace, ASecondSignalEndsTheGraceAtOnce) {
    const int statusPort = FreePort();
    // A grace of 300 seconds against the 120 that terminate gets below: an exit in time cannot
    // come from the grace running out.
    ServerProcess server(GraceOptions(statusPort, 300));
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(WaitForHealth(statusPort, 200)) << server.logText().toStdString();
    ::kill(server.pid(), SIGTERM);
    ASSERT_TRUE(WaitForHealth(statusPort, 503));
    TerminalClient client(server.port());
    // Shows that the first signal alone left the terminals served, so the quick end that follows
    // is not simply a stop without grace.
    EXPECT_EQ(client.exchange(QStringLiteral("TESTCONNECTION")).value(1), QStringLiteral("TESTCONNECTION"));
    // Well before the 300 seconds are over.
    EXPECT_EQ(server.terminate(120s), 0);
}

}  // namespace
