/*
 * Exercises the hand-over of notices from worker threads to one installed sink. A sender blocks in
 * LogNotice until the sink's thread, here the main thread running processEvents, has written its
 * line, or until the sink is removed. The tests check that hand-over, the order of lines, and the
 * kind that travels with each line.
 */
#include "host/notices.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

using namespace zldr;

namespace {

// QCoreApplication keeps references to argc and argv, so they must outlive it; arg0 is an array
// because argv needs writable characters.
int argc = 1;
char arg0[] = "notices_test";
char* argv[] = {arg0, nullptr};

// Records what arrives. The mutex is needed because sender threads call has() while the main
// thread is appending.
class Sink : public NoticeSink {
public:
    void writeLog(const QStringList& texts) override {
        std::lock_guard lock(mutex);
        lines << texts;
        // One call may carry several lines, so batches can be smaller than the number of lines.
        ++batches;
    }
    void databaseState(const QString& state) override {
        std::lock_guard lock(mutex);
        states << state;
    }
    bool has(const QString& line) {
        std::lock_guard lock(mutex);
        return lines.contains(line);
    }
    std::mutex mutex;
    QStringList lines, states;
    int batches = 0;
};

TEST(Notices, EverySenderGoesOnOnlyOnceItsOwnLineIsWritten) {
    QCoreApplication app(argc, argv);
    Sink sink;
    InstallNoticeSink(&sink);
    constexpr int kThreads = 16, kEach = 200;
    std::atomic<int> done{0}, early{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const QString text = QStringLiteral("%1-%2").arg(t).arg(i);
                LogNotice(text);
                // Counts a sender that came back from LogNotice before its own line was in the
                // sink; the test expects none.
                if (!sink.has(text)) ++early;
            }
            DatabaseStateNotice(QStringLiteral("YES"));
            ++done;
        });
    while (done < kThreads) app.processEvents(QEventLoop::AllEvents, 5);
    // Joining has to wait until the event loop above has seen all senders finish. Joining earlier
    // would stop the main thread from handling notices, and the blocked senders would never end.
    for (auto& s : senders) s.join();
    EXPECT_EQ(early.load(), 0);
    // 16 threads with 200 lines each make 3200. With the senders joined, the lists can be read
    // without the mutex.
    ASSERT_EQ(sink.lines.size(), kThreads * kEach);
    EXPECT_EQ(sink.states.size(), kThreads);
    // Each sender's lines in the order it sent them.
    for (int t = 0; t < kThreads; ++t) {
        // Starting at -1 makes the first expected number 0. For "3-17" section() gives 17, which
        // must follow 16; the dash in the prefix keeps thread 1 from matching "12-0".
        int last = -1;
        for (const QString& l : sink.lines) {
            if (!l.startsWith(QString::number(t) + '-')) continue;
            const int i = l.section('-', 1).toInt();
            EXPECT_EQ(i, last + 1);
            last = i;
        }
    }
    std::cerr << "[ notices    ] " << sink.lines.size() << " lines in " << sink.batches << " writes\n";

    // A notice sent from the sink's own thread is written at once.
    LogNotice(QStringLiteral("main"));
    EXPECT_EQ(sink.lines.last(), "main");

    // Without a sink notices are dropped, and a sender still waiting is let go.
    std::atomic<bool> returned{false};
    // No events are processed while this thread waits, so its notice stays unwritten until
    // removing the sink releases it.
    std::thread waiting([&] {
        LogNotice(QStringLiteral("never handled"));
        returned = true;
    });
    while (!returned) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!returned) InstallNoticeSink(nullptr);
    }
    waiting.join();
    EXPECT_FALSE(sink.has(QStringLiteral("never handled")));
    EXPECT_FALSE(LogWindowExists());
    LogNotice(QStringLiteral("dropped"));
}

// Probe misses and exchange lines travel as lines of their own kind, in order with the
// other lines; a sink that does not tell kinds apart writes them as ordinary lines.
TEST(Notices, LineKindsReachTheSinkInOrder) {
    QCoreApplication app(argc, argv);
    // Overrides writeLines to see the kind, while the plain Sink below leaves it alone and
    // receives the same texts through writeLog.
    struct KindSink : Sink {
        void writeLines(const QStringList& texts, LogLineKind kind) override {
            std::lock_guard lock(mutex);
            const char* name = kind == LogLineKind::ProbeMiss ? "miss " : kind == LogLineKind::Exchange ? "exch " : "line ";
            for (const QString& t : texts) kinds << name + t;
        }
        QStringList kinds;
    } sink;
    Sink plain;
    // The cast gives both list elements the type Sink*, without which the loop's list type could
    // not be deduced.
    for (Sink* s : {static_cast<Sink*>(&sink), &plain}) {
        InstallNoticeSink(s);
        std::atomic<bool> done{false};
        std::thread sender([&] {
            LogNotice("BEGIN_Test_Connect");
            LogNotice("Ошибка обновления 0001", LogLineKind::ProbeMiss);
            LogNotice("Ошибка обновления 0002", LogLineKind::ProbeMiss);
            LogNotice("YES");
            LogNotice("TESTCONNECTION", LogLineKind::Exchange);
            LogNotice("END_Test_Connect");
            done = true;
        });
        while (!done) app.processEvents(QEventLoop::AllEvents, 5);
        sender.join();
        // From the sink's own thread, at once.
        LogNotice("Ошибка обновления 0003", LogLineKind::ProbeMiss);
        // Removed before the next sink takes its turn, and before the local sinks go out of scope.
        InstallNoticeSink(nullptr);
    }
    EXPECT_EQ(sink.kinds, QStringList({"line BEGIN_Test_Connect", "miss Ошибка обновления 0001", "miss Ошибка обновления 0002",
                                       "line YES", "exch TESTCONNECTION", "line END_Test_Connect",
                                       "miss Ошибка обновления 0003"}));
    EXPECT_EQ(plain.lines, QStringList({"BEGIN_Test_Connect", "Ошибка обновления 0001", "Ошибка обновления 0002", "YES",
                                        "TESTCONNECTION", "END_Test_Connect", "Ошибка обновления 0003"}));
}

}  // namespace
