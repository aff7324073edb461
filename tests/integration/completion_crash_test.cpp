// The server killed with SIGKILL at many points of a long completion upload: after each
// restart every document is either stored whole or untouched.

#include "support/document_fixture.h"
#include "support/schema_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace zldr::test;

namespace {

const QString kDate = "05.03.2024 14:07:09";
constexpr int kLines = 3000;

QString line(int n) {
    return QStringLiteral("<LINENUM>%1</LINENUM><IDN>G1</IDN><COUNT_FACT>%1</COUNT_FACT><NEW_GOODS>1</NEW_GOODS>"
                          "<ENTER_NAME>строка %1</ENTER_NAME>")
        .arg(n);
}

TEST(CompletionCrash, EveryDocumentWholeOrUntouchedAfterAKill) {
    DocumentServer server;
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    AddDevice(server.db(), "357", "ТДАА");
    AddGoods(server.db(), "G1");

    // Kill points: after a share of the lines has been taken, and after the last one, while
    // the upload is being written, at growing delays.
    struct Point {
        int afterLines;
        int delayMs;
    };
    std::vector<Point> points;
    for (int i = 0; i < 16; ++i) points.push_back({kLines * i / 16, 0});
    for (int delay = 0; delay <= 300; delay += 20) points.push_back({kLines, delay});

    QStringList numbers;
    int stored = 0;
    for (std::size_t p = 0; p < points.size(); ++p) {
        const QString number = QStringLiteral("K%1").arg(p);
        numbers << number;
        AddDocument(server.db(), "ПРИХОД", kDate, number, "ВРАБОТЕ", {{"IDDEV", "357"}});
        {
            QString reply;
            TerminalClient c = BeginStatus(
                server.port(), StatusLine("ЗАВЕРШЕН", {{"TYPE", "ПРИХОД"}, {"DATE", kDate}, {"NUMBER", number}, {"IDDEV", "357"}}),
                reply);
            ASSERT_EQ(reply, QString("<COMMIT_SETDOCSTATUS>"));
            c.sendLine(QStringLiteral("<COUNT>%1</COUNT>").arg(kLines));
            std::string batch;
            for (int i = 1; i <= points[p].afterLines; ++i) batch += line(i).toStdString() + "\r\n";
            c.sendRaw(batch);
            // The last acknowledgement goes out with the end of the exchange; the one before
            // it means the server has the last line and is about to store the document.
            const int acks = std::min(points[p].afterLines, kLines - 1);
            for (int i = 1; i <= acks; ++i) ASSERT_TRUE(c.readLine()) << "acknowledgement " << i;
            std::this_thread::sleep_for(std::chrono::milliseconds(points[p].delayMs));
            ASSERT_TRUE(server.killAndRestart()) << server.log().toStdString();
        }
        for (const QString& n : numbers) {
            const QString status = server.db().value("select STATUS from DOC_HEADER where NUMBER = ?", {n});
            const int count = server.db().count("DOC_LINE", "where NUMBER = ?", {n});
            const bool whole = status == "ЗАВЕРШЕН" && count == kLines;
            const bool untouched = status == "ВРАБОТЕ" && count == 0;
            EXPECT_TRUE(whole || untouched) << n.toStdString() << ": " << status.toStdString() << ", " << count
                                            << " lines (killed after " << points[p].afterLines << " lines, "
                                            << points[p].delayMs << " ms)";
            if (n == number && whole) ++stored;
        }
    }
    EXPECT_EQ(server.db().value("pragma integrity_check"), "ok");
    std::printf("%d of %zu kill points came after the commit\n", stored, points.size());

    // The server still takes a completion after all that.
    const QString last = "LAST";
    AddDocument(server.db(), "ПРИХОД", kDate, last, "ВРАБОТЕ", {{"IDDEV", "357"}});
    QStringList upload{StatusLine("ЗАВЕРШЕН", {{"TYPE", "ПРИХОД"}, {"DATE", kDate}, {"NUMBER", last}, {"IDDEV", "357"}}),
                       "<COUNT>2</COUNT>", line(1), line(2)};
    EXPECT_EQ(server.exchange("SETDOCSTATUS_357", upload).size(), 5);
    EXPECT_EQ(server.db().count("DOC_LINE", "where NUMBER = ?", {last}), 2);
}

}  // namespace
