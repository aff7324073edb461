// Two servers on one embedded database behind haproxy in TCP mode, the balancer reading
// each server's "/health", as README's "More than one server" sets it up: a rolling
// restart under polling terminals loses no exchange; a killed server fails only the
// exchanges that were running on it; document races through both servers keep one winner.

#include "support/balanced_site.h"
#include "support/document_fixture.h"
#include "support/server_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <thread>

using namespace zldr::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Drives a pair of balanced servers with real client traffic and judges them by what the clients
// saw. The fixture starts a fresh site for each test and notes the moment it was up. The restart
// and kill tests keep background pollers running against the front port, disturb one server, wait
// for further polls as proof of traffic, then stop the pollers and sort their timed records. The
// race test uses threads of its own instead: it seeds the database, releases paired terminals
// together, and compares their replies with the stored rows and with each server's own counters.
constexpr int kTerminals = 50;
// A little breath between one terminal's polls keeps a two-core machine responsive; the
// benchmark (bench/balancer_drill.sh) polls without any.
constexpr auto kPollPause = 10ms;

// Times are printed as milliseconds since origin, so failures can be set against each other and
// the course of the test: a poll begun 1.5 s after origin and ended 120 ms later reads
// "1500...1620 ms".
std::string Describe(const std::vector<Poll>& failed, Clock::time_point origin) {
    std::string s;
    for (const Poll& p : failed) {
        const auto ms = [&](Clock::time_point t) {
            return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(t - origin).count());
        };
        s += std::string(OutcomeName(p.outcome)) + " " + ms(p.start) + "..." + ms(p.end) + " ms: " + p.detail + "\n";
    }
    return s;
}

class BalancerTest : public ::testing::Test {
protected:
    // GTEST_SKIP and a failed ASSERT both return from here, and GoogleTest then leaves out the
    // test body, so the bodies may use site without a null check.
    void SetUp() override {
        if (!BalancedSite::BalancerInstalled()) GTEST_SKIP() << "haproxy is needed (tools/install-deps.sh installs it)";
        site = std::make_unique<BalancedSite>(SiteOptions{ZLDR_SERVER_BINARY});
        std::string why;
        ASSERT_TRUE(site->start(why)) << why;
        // Taken only once the site is up, so start-up time does not shift the reported offsets.
        origin = Clock::now();
    }

    // Polls of the terminals go on meanwhile.
    void waitForPolls(const Pollers& pollers, std::size_t more) {
        // The target is relative to the polls already recorded: with 1000 on record and more = 200
        // it waits for 1200. Failed polls count too. After 60 seconds it returns without reporting
        // anything, so a caller that depends on the traffic has to check for it.
        const std::size_t from = pollers.polls().size();
        const auto deadline = Clock::now() + 60s;
        while (pollers.polls().size() < from + more && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    }

    // Pollers are locals of the test bodies, so they are destroyed before the site they poll.
    std::unique_ptr<BalancedSite> site;
    Clock::time_point origin;
};

TEST_F(BalancerTest, RollingRestartLosesNoExchange) {
    Pollers pollers(site->frontPort(), kTerminals, kPollPause);
    waitForPolls(pollers, 1000);
    for (int server = 0; server < 2; ++server) {
        // Status 0 is required: the server has to end by itself within the time given, with the
        // terminals still polling.
        EXPECT_EQ(site->stopServer(server, 180s), 0) << site->log(server);
        waitForPolls(pollers, 200);  // served by the other one alone
        std::string why;
        ASSERT_TRUE(site->startServer(server, why)) << why;
        // The next turn stops the other server, so the balancer must already count this one as UP;
        // otherwise there would be a moment with no server to send polls to.
        ASSERT_TRUE(site->waitForBalancerState(server, "UP", 90s)) << site->balancerState(server) << "\n" << site->log(server);
        waitForPolls(pollers, 200);
    }
    pollers.stop();
    const std::vector<Poll> polls = pollers.polls();
    const std::vector<Poll> failed = Failed(polls);
    EXPECT_TRUE(failed.empty()) << failed.size() << " of " << polls.size() << " polls failed:\n" << Describe(failed, origin);
    std::printf("rolling restart: %zu of %zu polls failed\n", failed.size(), polls.size());
    // Both servers took their turn through a grace of their own.
    for (int server = 0; server < 2; ++server)
        EXPECT_NE(site->log(server).find("(STOP_GRACE)"), std::string::npos) << site->log(server);
}

TEST_F(BalancerTest, AKilledServerFailsOnlyTheExchangesRunningOnIt) {
    Pollers pollers(site->frontPort(), kTerminals, kPollPause);
    waitForPolls(pollers, 1000);
    // The kill takes a moment: what the balancer handed to the server meanwhile ran on it.
    const Clock::time_point killedAt = Clock::now();
    site->killServer(0);
    // killedAt and deadAt bracket the kill, because the exact moment of death inside killServer is
    // not known.
    const Clock::time_point deadAt = Clock::now();
    ASSERT_TRUE(site->waitForBalancerState(0, "DOWN", 60s)) << site->balancerState(0);
    const Clock::time_point droppedAt = Clock::now();
    waitForPolls(pollers, 300);
    pollers.stop();

    const std::vector<Poll> polls = pollers.polls();
    const std::vector<Poll> failed = Failed(polls);
    std::vector<Poll> notRunning;
    // Two intervals overlap when each starts before the other ends. With a kill from 5000 to 5040
    // ms, a failed poll of 4990...5010 is excused, while one of 5050...5060 is reported, even if
    // the balancer had not yet marked the server DOWN.
    for (const Poll& p : failed)
        if (!(p.start < deadAt && p.end > killedAt)) notRunning.push_back(p);
    EXPECT_TRUE(notRunning.empty()) << "polls that were not running at the kill failed:\n" << Describe(notRunning, origin);
    std::size_t after = 0;
    // Without polls begun after the balancer dropped the server, an empty failure list would say
    // nothing about the survivor, and waitForPolls may have run into its deadline.
    for (const Poll& p : polls) after += p.start > droppedAt ? 1 : 0;
    EXPECT_GT(after, 0u);
    std::printf("SIGKILL: %zu of %zu polls failed, all running at the kill\n", failed.size(), polls.size());
}

// The terminals' races for the same documents and for new prefixes, sent through the
// balancer at once, so that both servers take part.
TEST_F(BalancerTest, DocumentRacesThroughBothServersKeepOneWinner) {
    constexpr int kDocuments = 20;
    {
        TestDatabase db(QString::fromStdString(site->home(0)));
        for (int i = 1; i <= kDocuments; ++i) {
            // The last letter runs from Б (i = 1) to Ф (i = 20), and the third differs between the
            // A and B devices, so the 40 seeded prefixes are distinct.
            AddDevice(db, QStringLiteral("A%1").arg(i), QStringLiteral("ТДА%1").arg(QChar(u'А' + i)));
            AddDevice(db, QStringLiteral("B%1").arg(i), QStringLiteral("ТДБ%1").arg(QChar(u'А' + i)));
            AddDocument(db, QStringLiteral("ПРИХОД"), QStringLiteral("05.03.2024 14:07:09"), QString::number(i),
                        QStringLiteral("НОВЫЙ"));
        }
    }
    // Sized before the threads start: each thread writes only its own element, so no lock is
    // needed, and the elements are read after the joins.
    std::vector<QString> replies(2 * kDocuments);
    std::barrier ready(2 * kDocuments);
    std::vector<std::thread> terminals;
    for (int k = 0; k < 2 * kDocuments; ++k) {
        terminals.emplace_back([&, k] {
            // Neighbouring threads share a document: k = 6 and k = 7 both take document 4, as
            // devices A4 and B4.
            const int document = k / 2 + 1;
            const QString device = (k % 2 ? QStringLiteral("B") : QStringLiteral("A")) + QString::number(document);
            TerminalClient c(site->frontPort());
            const bool inside = c.readLine().value_or(QString()) == QStringLiteral("ZELDAR") &&
                                c.sendLine("SETDOCSTATUS_" + device) &&
                                c.readLine().value_or(QString()) == QStringLiteral("<READY_SETDOCSTATUS>");
            // A terminal that failed to get in still arrives; the barrier counts every thread, and
            // the others would wait forever. Its reply stays empty and fails the checks below.
            ready.arrive_and_wait();
            if (!inside) return;
            c.sendLine(StatusLine(QStringLiteral("ВРАБОТЕ"), {{"TYPE", QStringLiteral("ПРИХОД")},
                                                            {"DATE", QStringLiteral("05.03.2024 14:07:09")},
                                                            {"NUMBER", QString::number(document)},
                                                            {"IDDEV", device},
                                                            {"NAME", device}}));
            replies[std::size_t(k)] = c.readLine().value_or(QStringLiteral("<no reply>"));
        });
    }
    // New terminals register at the same time: every prefix once.
    std::vector<QString> prefixes(kDocuments);
    std::vector<std::thread> newcomers;
    for (int i = 0; i < kDocuments; ++i)
        newcomers.emplace_back([&, i] {
            TerminalClient c(site->frontPort());
            prefixes[std::size_t(i)] =
                c.exchange(QStringLiteral("TESTCONNECTION_DEVPRF_NEW%1").arg(i)).value(1).mid(QStringLiteral("TESTCONNECTION_").size());
        });
    for (std::thread& t : terminals) t.join();
    for (std::thread& t : newcomers) t.join();

    // Seeded through the first server's home and read through the second's, as both use one
    // database.
    TestDatabase db(QString::fromStdString(site->home(1)));
    for (int document = 1; document <= kDocuments; ++document) {
        const QString a = replies[std::size_t(2 * document - 2)], b = replies[std::size_t(2 * document - 1)];
        const QString commit = QStringLiteral("<COMMIT_SETDOCSTATUS>");
        // On booleans != is an exclusive or: two commits fail as surely as none.
        EXPECT_TRUE((a == commit) != (b == commit)) << document << ": " << a.toStdString() << " | " << b.toStdString();
        const QString loser = a == commit ? b : a;
        EXPECT_TRUE(loser.startsWith(QStringLiteral("<BLOCK_SETDOCSTATUS>ВРАБОТЕ</BLOCK_SETDOCSTATUS>"))) << loser.toStdString();
        const QString winner = (a == commit ? QStringLiteral("A") : QStringLiteral("B")) + QString::number(document);
        // The stored device must be the one that was told it had won.
        EXPECT_EQ(db.value(QStringLiteral("select IDDEV from DOC_HEADER where NUMBER = ?"), {QString::number(document)}), winner);
    }
    QSet<QString> distinct;
    for (const QString& p : prefixes) {
        EXPECT_TRUE(p.startsWith(QStringLiteral("ТД")) && p.size() == 4) << p.toStdString();
        distinct.insert(p);
    }
    EXPECT_EQ(distinct.size(), kDocuments);

    // Both servers took part in the races.
    for (int server = 0; server < 2; ++server) {
        // Asked on each server's own status port, since a request through the balancer could reach
        // either one.
        const QJsonObject o =
            QJsonDocument::fromJson(QByteArray::fromStdString(HttpGet(site->statusPort(server), "/status"))).object();
        // Stays 0 when the family is not listed, so a server that took no part fails the check.
        int served = 0;
        for (const QJsonValue& v : o["commands"].toArray())
            if (v.toObject()["family"].toString() == QStringLiteral("SETDOCSTATUS")) served = v.toObject()["total"].toInt();
        EXPECT_GT(served, 0) << "server " << server + 1;
    }
}

}  // namespace
