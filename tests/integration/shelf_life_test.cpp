// The shelf-life commands over TCP against the real server: new last dates, the journal
// of printed labels, and the shelf-life list with its journal row, its keep-alive lines
// while the database function works and the lines the result becomes.

#include "protocol/record.h"
#include "support/catalogue_server.h"

#include <QDate>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace zldr;
using zldr::test::CatalogueServer;
using zldr::test::TerminalClient;

namespace {

// The rows are chosen for the tests below. T1 has a version that gets keep-alive lines, T0 the
// last one that does not, and TX a version that is no number. Goods A has two barcodes and so two
// result rows, B has one, and C has none and serves as the item whose last date lies too far
// ahead.
class ShelfLife : public CatalogueServer {
protected:
    void SetUp() override {
        CatalogueServer::SetUp();
        sql(QString::fromUtf8(
            "insert into WAREHOUSE(IDN, NM, TTYPE) values ('W1', 'Магазин 1', 0);"
            "insert into PERSONAL(IDN, CODE, NAME) values ('P1', '1', 'Иванова'), ('P2', '2', 'Петров');"
            "insert into DEV(IDN, PRF, SOFT_VER) values ('T1', 'ТДАА', '1.4.276'), ('T0', 'ТДАБ', '1.4.275'),"
            " ('TX', 'ТДАВ', '1.x');"
            "insert into GOODS(IDN, NAME, ARTICUL, TNGWGHT, TTYPE, SN) values ('A', 'Сметана', 'ART1', 0, 0, 0),"
            " ('B', 'Творог', 'ART2', 0, 0, 0), ('C', 'Сыр', 'ART3', 2, 0, 0);"
            "insert into BARCODES(IDN, BARCODE, UNIT, RATE) values ('A', '4601', 'шт', 1), ('A', '4602', 'уп', 6),"
            " ('B', '4700', 'шт', 1)"));
    }


    // A date counted from the current day, in the ISO form the tables hold. The list picks goods
    // by the days left, so fixed dates would drop out of its range as time passes.
    static QString today(int days = 0) { return QDate::currentDate().addDays(days).toString("yyyy-MM-dd"); }
};

// ---- SETNEWLIFE_

TEST_F(ShelfLife, NewLastDateAddsUpTheLabelsAndKeepsTheLastMark) {
    // Day, month and year travel as separate tags, and the server puts the date together: 5, 3 and
    // 2024 become 2024-03-05. The six-argument arg() fills all places in one pass.
    const QString request = "<DDLIFE>%1</DDLIFE><MMLIFE>%2</MMLIFE><YYYYLIFE>2024</YYYYLIFE><PERSONAL>%3</PERSONAL>"
                            "<IDN_GOODS>A</IDN_GOODS><IDN_WAREHOUSE>W1</IDN_WAREHOUSE><COUNT_PRINT>%4</COUNT_PRINT>"
                            "<WEIGHT_PRINT>%5</WEIGHT_PRINT>%6";
    const QStringList committed = {"ZELDAR", "<READY_SETNEWLIFE>", "<COMMIT_SETNEWLIFE></COMMIT_SETNEWLIFE>"};
    // The weight is sent with a decimal comma and must be stored as 0.25.
    EXPECT_EQ(exchange("SETNEWLIFE_T1", {request.arg("5", "3", "P1", "2", "0,25", "<PRICECHECK>1</PRICECHECK>")}), committed);
    EXPECT_EQ(firstRow("select LAST_DATE, IDN_USER, COUNT_PRINT, WEIGHT_PRINT, PRICECHECK, DT is not null from GOODS_SHELF_LIFE"),
              QStringList({"2024-03-05 00:00:00", "P1", "2", "0.25", "1", "1"}));
    // Without PRICECHECK: -1; empty counts add nothing.
    EXPECT_EQ(exchange("SETNEWLIFE_T1", {request.arg("12", "04", "P2", "3", "", "")}), committed);
    // Still one row for this warehouse and goods item. The counts add up, 2 + 3 = 5, and the
    // weight stays 0.25, while the date, the person and the price mark are replaced by those of
    // the second request.
    EXPECT_EQ(firstRow("select count(*), LAST_DATE, IDN_USER, COUNT_PRINT, WEIGHT_PRINT, PRICECHECK from GOODS_SHELF_LIFE"),
              QStringList({"1", "2024-04-12 00:00:00", "P2", "5", "0.25", "-1"}));
    // The changed date left its earlier state in the archive.
    EXPECT_EQ(firstRow("select count(*), LAST_DATE from GOODS_SHELF_LIFE_ARCH"), QStringList({"1", "2024-03-05 00:00:00"}));
    // The request line of this command stays out of the log.
    EXPECT_FALSE(server_->logText().contains("<DDLIFE>"));

    // Refused: no date, a number that is none; nothing changes.
    for (const QString& bad : {request.arg("31", "02", "P1", "1", "", ""), request.arg("1", "5", "P1", "два", "", "")}) {
        const QStringList reply = exchange("SETNEWLIFE_T1", {bad});
        ASSERT_EQ(reply.size(), 3);
        EXPECT_TRUE(reply[2].startsWith("<ROLLBACK_SETNEWLIFE>")) << reply[2].toStdString();
    }
    // The valid date of the second request must not have been stored either: a refused command
    // leaves no part of itself behind.
    EXPECT_EQ(firstRow("select COUNT_PRINT, LAST_DATE from GOODS_SHELF_LIFE"), QStringList({"5", "2024-04-12 00:00:00"}));
}

// ---- SETPRINTLIFE_

TEST_F(ShelfLife, PrintedLabelsGoToTheJournalAndTheShelfLifeRecord) {
    const QString request = "<LAST_DATE>%1</LAST_DATE><TNGWGHT>%2</TNGWGHT><PERSONAL_DATE>01.03.2024 10:15:00</PERSONAL_DATE>"
                            "<PERSONAL>P1</PERSONAL><IDN_GOODS>A</IDN_GOODS><IDN_WAREHOUSE>W1</IDN_WAREHOUSE>"
                            "<COUNT_PRINT>%3</COUNT_PRINT><WEIGHT_PRINT>%4</WEIGHT_PRINT><PRINT_FROM_1C>%5</PRINT_FROM_1C>";
    // Sums and maxima bring the whole journal into one row, with the row count first, so a second
    // journal row cannot go unnoticed. A null column reads as the text NULL.
    const QString journal = "select count(*), sum(COUNT_PRINT), sum(WEIGHT_PRINT), max(PRICECHECK), max(DT_PRINT), "
                            "max(LAST_DATE), max(PRINT_FROM_1C) from GOODS_SHELF_LIFE_USER";

    // Printed on the terminal, no shelf-life record yet: the journal still gets its row.
    EXPECT_EQ(exchange("SETPRINTLIFE_T1", {request.arg("05.03.2024", "0", "2", "1.5", "0")}),
              QStringList({"ZELDAR", "<READY_SETPRINTLIFE>", "<NO_SETPRINTLIFE></NO_SETPRINTLIFE>"}));
    // The same person, goods and day: the same journal row adds up.
    EXPECT_EQ(exchange("SETPRINTLIFE_T1", {request.arg("05.03.2024", "0", "3", "", "")}).last(),
              "<NO_SETPRINTLIFE></NO_SETPRINTLIFE>");
    // The counts give 2 + 3 = 5, and the empty weight adds nothing to 1.5. The journal day is the
    // server's current day, not the PERSONAL_DATE of the request. LAST_DATE stays null for
    // printing on the terminal, and an empty PRINT_FROM_1C counts as 0.
    EXPECT_EQ(firstRow(journal), QStringList({"1", "5", "1.5", "-1", today() + " 00:00:00", "NULL", "0"}));
    EXPECT_EQ(firstRow("select DT_BEGIN is not null, DT_END is not null from GOODS_SHELF_LIFE_USER"), QStringList({"1", "1"}));

    // With a shelf-life record: the record takes the printing.
    sql("delete from GOODS_SHELF_LIFE_USER;"
        "insert into GOODS_SHELF_LIFE(IDN_WAREHOUSE, IDN_GOODS, LAST_DATE, COUNT_PRINT) values ('W1', 'A', '2024-03-05 00:00:00', 1)");
    // The answer is now COMMIT instead of NO, because there is a shelf-life record to update.
    EXPECT_EQ(exchange("SETPRINTLIFE_T1", {request.arg("05.03.2024", "0", "2", "", "")}).last(),
              "<COMMIT_SETPRINTLIFE></COMMIT_SETPRINTLIFE>");
    // Unlike the journal, the record takes its printing time from PERSONAL_DATE. Its count grows
    // from 1 to 3, and the empty weight turns the null column into 0.
    EXPECT_EQ(firstRow("select DT_PRINT, IDN_USER_PRINT, COUNT_PRINT, WEIGHT_PRINT, PRICECHECK, LAST_DATE_PRINT, DT is not null "
                  "from GOODS_SHELF_LIFE"),
              QStringList({"2024-03-01 10:15:00", "P1", "3", "0", "-1", "2024-03-05 00:00:00", "1"}));

    // Printed on request of the accounting side, counted goods: one row per date printed.
    sql("delete from GOODS_SHELF_LIFE_USER");
    exchange("SETPRINTLIFE_T1", {request.arg("05.03.2024", "0", "2", "", "1")});
    exchange("SETPRINTLIFE_T1", {request.arg("05.03.2024", "0", "4", "", "1")});
    // Both requests name the same last date, so they share one row with 2 + 4 = 6. With
    // PRINT_FROM_1C set to 1 the journal also keeps that date, which was null above.
    EXPECT_EQ(firstRow(journal), QStringList({"1", "6", "0", "-1", today() + " 00:00:00", "2024-03-05 00:00:00", "1"}));
}

TEST_F(ShelfLife, WritesCommittedBeforeALaterFailureStay) {
    // The record has to exist: without one the command ends with NO_SETPRINTLIFE and never reaches
    // the write that is meant to fail.
    sql("insert into GOODS_SHELF_LIFE(IDN_WAREHOUSE, IDN_GOODS, LAST_DATE) values ('W1', 'A', '2024-03-05 00:00:00')");
    // The shelf-life record can be read but no longer written.
    const ReplacedColumn readOnly(*this, "GOODS_SHELF_LIFE", "COUNT_PRINT", "COUNT_PRINT");
    const QStringList reply = exchange(
        "SETPRINTLIFE_T1", {"<LAST_DATE>05.03.2024</LAST_DATE><PERSONAL_DATE>01.03.2024 10:15:00</PERSONAL_DATE>"
                            "<PERSONAL>P1</PERSONAL><IDN_GOODS>A</IDN_GOODS><IDN_WAREHOUSE>W1</IDN_WAREHOUSE>"
                            "<COUNT_PRINT>2</COUNT_PRINT><PRINT_FROM_1C>0</PRINT_FROM_1C>"});
    ASSERT_EQ(reply.size(), 3);
    EXPECT_TRUE(reply[2].startsWith("<ROLLBACK_SETPRINTLIFE>")) << reply[2].toStdString();
    // The journal row is committed before the shelf-life record is written, so the rollback
    // reported to the terminal does not take it back.
    EXPECT_EQ(firstRow("select count(*), sum(COUNT_PRINT) from GOODS_SHELF_LIFE_USER"), QStringList({"1", "2"}));
}

// ---- GETGOODS_LIFE_

TEST_F(ShelfLife, ListIsJournalledAndEachGoodsItemIsOneLine) {
    // The last dates lie 2, 3 and 30 days ahead. With DD_LIFE 10 the list holds A and B and leaves
    // out C.
    sql(QStringLiteral("insert into GOODS_SHELF_LIFE(IDN_WAREHOUSE, IDN_GOODS, LAST_DATE) values"
                       " ('W1', 'A', '%1 00:00:00'), ('W1', 'B', '%2 00:00:00'), ('W1', 'C', '%3 00:00:00')")
            .arg(today(2), today(3), today(30)));
    const QStringList reply =
        exchange("GETGOODS_LIFE_T0", {"<DD_LIFE>10</DD_LIFE><TTYPE>1</TTYPE><IDDEV>T0</IDDEV><PERSONAL>P1</PERSONAL>"
                                      "<IDN_GOODS_GROUP></IDN_GOODS_GROUP><IDN_WAREHOUSE>W1</IDN_WAREHOUSE>"});
    // T0 gets no keep-alive lines, which makes the size exact: greeting, ready, commit, count, one
    // line each for A and B, and the closing line.
    ASSERT_EQ(reply.size(), 7) << reply.join('\n').toStdString();
    // The commit line confirms the journal row and comes before the list. COUNT is the number of
    // goods, 2, not of barcodes, which would be 3.
    EXPECT_EQ(reply.mid(0, 4), QStringList({"ZELDAR", "<READY_GETGOODS_LIFE>", "<COMMIT_GETGOODS_LIFE></COMMIT_GETGOODS_LIFE>",
                                            "<COUNT>2</COUNT>"}));
    // A's two barcodes in one line, B's one.
    const QStringList a = reply[4].split("<row>");
    ASSERT_EQ(a.size(), 2);
    EXPECT_TRUE(a[0].startsWith("<P>0</P><ROW#>1</ROW#>")) << a[0].toStdString();
    // Joining the four values checks both rows and their order at once: goods A with 4601, then
    // goods A with 4602.
    EXPECT_EQ(TagValue(a[0], "IDN_GOODS") + TagValue(a[0], "BARCODE") + TagValue(a[1], "IDN_GOODS") + TagValue(a[1], "BARCODE"),
              "A4601A4602");
    EXPECT_EQ(TagValue(a[0], "LAST_DATE_"), QDate::currentDate().addDays(2).toString("dd.MM.yyyy"));
    EXPECT_FALSE(reply[5].contains("<row>"));
    EXPECT_EQ(TagValue(reply[5], "IDN_GOODS"), "B");
    EXPECT_EQ(reply[6], "FINISHNEWLIFE");
    // The empty goods group of the request is stored as null, not as an empty text.
    EXPECT_EQ(firstRow("select TTYPE, DD_LIFE, IDN_WAREHOUSE, IDN_GOODS_GROUP, IDDEV, IDN_PERSONAL, DT is not null from GOODS_CHECK_LIFE"),
              QStringList({"1", "10", "W1", "NULL", "T0", "P1", "1"}));

    // A version that is no number fails the command before anything is journalled.
    sql("delete from GOODS_CHECK_LIFE");
    // The version is looked up for TX, whose 1.x cannot be compared. The rollback takes the place
    // of the commit line, so no list follows.
    const QStringList refused = exchange("GETGOODS_LIFE_TX", {"<IDDEV>TX</IDDEV><IDN_WAREHOUSE>W1</IDN_WAREHOUSE>"});
    ASSERT_EQ(refused.size(), 3);
    EXPECT_TRUE(refused[2].startsWith("<ROLLBACK_GETGOODS_LIFE>")) << refused[2].toStdString();
    EXPECT_EQ(firstRow("select count(*) from GOODS_CHECK_LIFE"), QStringList({"0"}));
}

TEST_F(ShelfLife, AFailingListComesAfterItsJournalRow) {
    sql(QStringLiteral("insert into GOODS_SHELF_LIFE(IDN_WAREHOUSE, IDN_GOODS, LAST_DATE) values ('W1', 'A', '%1 00:00:00')")
            .arg(today(1)));
    // The condition holds for every row, so reading a barcode's unit fails once the list is built.
    // Journalling does not need that column and succeeds first.
    const FailingColumn broken(*this, "BARCODES", "UNIT", "1 = 1");
    const QStringList reply = exchange("GETGOODS_LIFE_T0", {"<DD_LIFE>5</DD_LIFE><TTYPE>1</TTYPE><IDDEV>T0</IDDEV>"
                                                            "<IDN_WAREHOUSE>W1</IDN_WAREHOUSE>"});
    ASSERT_EQ(reply.size(), 4) << reply.join('\n').toStdString();
    EXPECT_EQ(reply[2], "<COMMIT_GETGOODS_LIFE></COMMIT_GETGOODS_LIFE>");
    EXPECT_TRUE(reply[3].startsWith("<ROLLBACK_GETGOODS_LIFE>")) << reply[3].toStdString();
    // Replies are read line by line, so the error text must not bring a carriage return into its
    // line.
    EXPECT_FALSE(reply[3].contains('\r'));
    EXPECT_EQ(firstRow("select count(*) from GOODS_CHECK_LIFE"), QStringList({"1"}));
}

// The first keep-alive line goes out as the list starts, before any result line, however
// quickly the function answers.
TEST_F(ShelfLife, NewerTerminalsGetTheFirstKeepAliveLineAtOnce) {
    sql(QStringLiteral("insert into GOODS_SHELF_LIFE(IDN_WAREHOUSE, IDN_GOODS, LAST_DATE) values ('W1', 'B', '%1 00:00:00')")
            .arg(today(1)));
    const QString request = "<DD_LIFE>5</DD_LIFE><TTYPE>1</TTYPE><IDDEV>T1</IDDEV><IDN_WAREHOUSE>W1</IDN_WAREHOUSE>";
    // Repeated because the order depends on timing: a quick result could overtake the first
    // keep-alive line in some runs only.
    for (int i = 0; i < 5; ++i) {
        const QStringList reply = exchange("GETGOODS_LIFE_T1", {request});
        ASSERT_EQ(reply.mid(0, 5), QStringList({"ZELDAR", "<READY_GETGOODS_LIFE>", "<COMMIT_GETGOODS_LIFE></COMMIT_GETGOODS_LIFE>",
                                                "RUN_GETGOODS_LIFE", "<COUNT>1</COUNT>"}))
            << reply.join('\n').toStdString();
        // Index 5 is the line of goods B. value() gives an empty text when the reply is too short,
        // so the check fails without reading past the end.
        EXPECT_EQ(reply.value(6), "FINISHNEWLIFE");
    }
}

// The database function is made slow by a column of the barcodes it reads that counts to
// a number before it answers; the number is measured on this machine to take seconds.
TEST_F(ShelfLife, KeepAliveLinesWhileTheFunctionWorksForNewerTerminals) {
    sql(QStringLiteral("insert into GOODS_SHELF_LIFE(IDN_WAREHOUSE, IDN_GOODS, LAST_DATE) values"
                       " ('W1', 'A', '%1 00:00:00'), ('W1', 'B', '%1 00:00:00')")
            .arg(today(1)));
    // The count depends on every step of the recursion, so the database has to walk through all
    // the numbers up to the limit.
    const QString countTo = QStringLiteral(
        "(select count(*) from (with recursive n(i) as (select 1 union all select i + 1 from n where i < %1) select i from n))");
    auto seconds = [&](qint64 n) {
        QElapsedTimer timer;
        timer.start();
        firstRow(QStringLiteral("select %1").arg(countTo.arg(n)));
        return double(timer.nsecsElapsed()) / 1e9;
    };
    const qint64 probe = 2000000;
    // Scales the probe to about 4.5 seconds: if 2,000,000 steps take 0.5 s, the limit becomes
    // 18,000,000. The floor of 1 ms prevents a division by zero and holds the limit to
    // 9,000,000,000.
    const qint64 slowCount = qint64(double(probe) * 4.5 / std::max(seconds(probe), 1e-3));
    // The count is always above zero, so the column still yields its own UNIT and only the time to
    // read it changes.
    const ReplacedColumn slow(*this, "BARCODES", "UNIT", QStringLiteral("case when %1 > 0 then UNIT end").arg(countTo.arg(slowCount)));

    const QString request = "<DD_LIFE>5</DD_LIFE><TTYPE>1</TTYPE><IDDEV>%1</IDDEV><IDN_WAREHOUSE>W1</IDN_WAREHOUSE>";
    const QStringList reply = exchange("GETGOODS_LIFE_T1", {request.arg("T1")});
    const qsizetype first = reply.indexOf("RUN_GETGOODS_LIFE");
    ASSERT_EQ(first, 3) << reply.join('\n').toStdString();
    // Whole lines, all before the result, which follows unbroken.
    const qsizetype count = reply.indexOf("<COUNT>2</COUNT>");
    ASSERT_GT(count, first);
    // The difference is the number of keep-alive lines. The first goes out at once, so at least
    // two shows that another was sent while the function was working.
    EXPECT_GE(count - first, 2) << "keep-alive lines: " << count - first;
    for (qsizetype i = first; i < count; ++i) EXPECT_EQ(reply[i], "RUN_GETGOODS_LIFE");
    // From COUNT on there are exactly four lines: the count, A, B and the closing line.
    ASSERT_EQ(reply.size(), count + 4) << reply.join('\n').toStdString();
    // Part 1 after the split is A's second barcode, 4602, whose unit must come through the slowed
    // column unchanged.
    EXPECT_EQ(TagValue(reply[count + 1].split("<row>").value(1), "NAME_GOODSU"), QString::fromUtf8("уп"));
    EXPECT_EQ(TagValue(reply[count + 2], "IDN_GOODS"), "B");
    EXPECT_EQ(reply[count + 3], "FINISHNEWLIFE");

    // Version 1.4.275 and older: no keep-alive lines, however long it takes.
    const QStringList older = exchange("GETGOODS_LIFE_T0", {request.arg("T0")});
    EXPECT_FALSE(older.contains("RUN_GETGOODS_LIFE")) << older.join('\n').toStdString();
    // COUNT follows the commit line directly, at the index where T1 got its first keep-alive line.
    EXPECT_EQ(older.value(3), "<COUNT>2</COUNT>");
    EXPECT_EQ(older.size(), 7);
}

}  // namespace
