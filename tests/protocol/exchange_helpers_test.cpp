// What the exchange offers the command families besides the frame: keep-alive lines while
// a statement runs, and counted blocks of request lines.

#include "protocol/counted_block.h"
#include "protocol/exchange_context.h"
#include "protocol/keep_alive.h"

#include "host/notices.h"
#include "support/scripted_terminal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace zldr;
using namespace std::chrono_literals;
using zldr::test::ScriptedTerminal;

namespace {

// Log lines written on the test's own thread land here at once.
class RecordingSink : public NoticeSink {
public:
    RecordingSink() { InstallNoticeSink(this); }
    ~RecordingSink() override { InstallNoticeSink(nullptr); }
    void writeLog(const QStringList& texts) override { lines << texts; }
    void databaseState(const QString&) override {}
    QStringList lines;
};

TEST(KeepAlive, FirstLineAtOnceThenEveryPeriodUntilStopped) {
    ScriptedTerminal terminal;
    ExchangeContext ctx(terminal);
    {
        KeepAlive slow(ctx, QStringLiteral("RUN_X"), 10s);
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(terminal.written(), QStringList({"RUN_X"}));
    }  // the destructor stops and joins it without waiting out the period

    ScriptedTerminal fast;
    ExchangeContext ctx2(fast);
    KeepAlive ka(ctx2, QStringLiteral("RUN_X"), 20ms);
    std::this_thread::sleep_for(150ms);
    ka.stop();
    const int n = int(fast.written().size());
    EXPECT_GE(n, 3);
    EXPECT_EQ(ka.linesWritten(), n);
    // The result lines follow: nothing of the keep-alive comes after stop().
    fast.writeLine("RESULT");
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(fast.written().size(), n + 1);
    EXPECT_EQ(fast.written().last(), "RESULT");
}

// A statement that returns at once still gets the first line, and only that one.
TEST(KeepAlive, StoppedAtOnceHasWrittenTheFirstLine) {
    for (int i = 0; i < 50; ++i) {
        ScriptedTerminal terminal;
        ExchangeContext ctx(terminal);
        KeepAlive ka(ctx, QStringLiteral("RUN_X"), 10s);
        ka.stop();
        EXPECT_EQ(ka.linesWritten(), 1);
        ASSERT_EQ(terminal.written(), QStringList({"RUN_X"}));
    }
}

TEST(KeepAlive, EndsOnAFailedWriteAndOnTheStopFlag) {
    ScriptedTerminal gone;
    ExchangeContext ctx(gone);
    gone.breakWrites();
    KeepAlive failing(ctx, QStringLiteral("RUN_X"), 10ms);
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(failing.linesWritten(), 0);

    std::atomic<bool> stopFlag{false};
    ScriptedTerminal terminal;
    ExchangeContext stopping(terminal, ServerState{&stopFlag, nullptr, nullptr});
    KeepAlive ka(stopping, QStringLiteral("RUN_X"), 10ms);
    std::this_thread::sleep_for(50ms);
    stopFlag = true;
    std::this_thread::sleep_for(150ms);  // the writer notices within its slice
    const int n = ka.linesWritten();
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(ka.linesWritten(), n);
}

TEST(CountedBlock, Table) {
    using O = CountedBlock::Outcome;
    const QString abort = QStringLiteral("<END_SETDOCSTATUS>Отмена</END_SETDOCSTATUS>");
    struct Case {
        QStringList script;
        O outcome;
        QStringList records;
        int unread;  // lines the block must leave for the next section
    } cases[] = {
        {{"<IDN>1</IDN>", "next"}, O::NotSent, {}, 1},
        {{"<COUNT>3</COUNT>", "a", "b", "c", "next"}, O::Complete, {"a", "b", "c"}, 1},
        {{"<COUNT>0</COUNT>", "next"}, O::Complete, {}, 1},
        {{"<COUNT>3</COUNT>", "a", abort, "c"}, O::Aborted, {"a"}, 1},
        {{"<COUNT> 2 </COUNT>", "a", "b"}, O::Complete, {"a", "b"}, 0},
    };
    for (const Case& c : cases) {
        RecordingSink sink;
        ScriptedTerminal terminal(c.script);
        ExchangeContext ctx(terminal);
        QStringList records;
        const CountedBlock b = ReadCountedBlock(ctx, {}, [&](const QString& l) { records << l; });
        EXPECT_EQ(b.outcome, c.outcome) << c.script.join('|').toStdString();
        EXPECT_EQ(records, c.records) << c.script.join('|').toStdString();
        EXPECT_EQ(b.read, c.records.size());
        EXPECT_EQ(terminal.unread(), c.unread) << c.script.join('|').toStdString();
        EXPECT_EQ(b.firstLine, c.script.first());
        if (c.outcome == O::Aborted) {
            EXPECT_EQ(b.abortLine, abort);
        }
        // The first line and the count are logged, the records are not.
        QStringList logged{c.script.first()};
        if (c.outcome != O::NotSent) logged << "COUNT line = " + QString::number(b.count);
        EXPECT_EQ(sink.lines, logged);
    }
}

TEST(CountedBlock, OtherAbortLineAndFailures) {
    // Payments abort with their own line; the document abort line is then just a record.
    ScriptedTerminal pay({"<COUNT>2</COUNT>", "<END_SETDOCSTATUS>x</END_SETDOCSTATUS>", "<END_SETDOC_HEADER_PAY>y"});
    ExchangeContext ctx(pay);
    int records = 0;
    const CountedBlock b = ReadCountedBlock(ctx, {QStringLiteral("<END_SETDOC_HEADER_PAY>"), QStringLiteral("COUNT line = ")},
                                            [&](const QString&) { ++records; });
    EXPECT_EQ(b.outcome, CountedBlock::Outcome::Aborted);
    EXPECT_EQ(records, 1);

    ScriptedTerminal notANumber({"<COUNT>3x</COUNT>", "a"});
    ExchangeContext bad(notANumber);
    EXPECT_THROW(ReadCountedBlock(bad, {}, {}), Error);

    // The terminal closes the connection inside the block.
    ScriptedTerminal cut({"<COUNT>2</COUNT>", "a"});
    ExchangeContext closed(cut);
    EXPECT_THROW(ReadCountedBlock(closed, {}, {}), LineError);
}

}  // namespace
