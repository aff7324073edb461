// The stock and return queries, the PIN check and the terminal's warehouse over TCP
// against the real server, on the built-in accounting functions; and what every command
// of the shop floor answers while the database is unavailable.

#include "protocol/record.h"
#include "support/catalogue_server.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace zldr;
using zldr::test::CatalogueServer;
using zldr::test::ServerProcess;
using zldr::test::TerminalClient;

namespace {

// Sends stock, return, PIN and warehouse commands to a real server as a terminal does and compares
// the reply lines. The fixture fills a small catalogue whose rows differ just enough to tell the
// cases apart, and tests change it further through SQL. A normal reply starts with the greeting
// and a READY line, so the payload is at index 2. PIN guessing has a fixture class of its own
// because a refusal outlasts the test that caused it. The last test uses no fixture and starts a
// server whose database is unavailable.
class Stock : public CatalogueServer {
protected:
    void SetUp() override {
        CatalogueServer::SetUp();
        // Goods A has two barcodes, its own price and balance in W1 and a return entry there; B
        // has none of these. T1 starts in W2, so that moving it to W1 is a visible change.
        sql(QString::fromUtf8(
            "insert into WAREHOUSE(IDN, NM, TTYPE) values ('W1', 'Магазин 1', 0), ('W2', 'Склад', 0);"
            "insert into ENT(IDN, CODE, NM, SNM, EDRPOUINN) values ('E1', '1', 'Поставщик', 'П', '123');"
            "insert into DEV(IDN, PRF, IDN_WAREHOUSE) values ('T1', 'ТДАА', 'W2');"
            "insert into GOODS(IDN, NAME, ARTICUL, TNGWGHT, TTYPE, SN, PRICE, BALANCE) values"
            " ('A', 'Сметана', 'ART1', 0, 0, 0, 10, 4), ('B', 'Творог', 'ART2', 0, 0, 0, 20, 0);"
            "insert into BARCODES(IDN, BARCODE, UNIT, RATE) values ('A', '4601', 'шт', 1), ('A', '4602', 'уп', 6);"
            "insert into GOODS_WAREHOUSE(IDN_GOODS, IDN_WAREHOUSE, PRICE, BALANCE) values ('A', 'W1', 11, 3);"
            "insert into GOODS_ENT_RETURN(IDN_GOODS, IDN_ENT, IDN_WAREHOUSE) values ('A', 'E1', 'W1')"));
        settings("PIN = '4711'");
    }
};

// The order counts, as the split list is compared element by element. The pieces are joined
// without a separator, so the space at the end of a piece is needed: without it SNAME and TNGWGHT
// would become one name.
const char* const kListTags =
    "LINENUM P IDN NAME IDN_USER LAST_DATE DT PRICE PROJECT ARTICUL IDN_GOODS_GROUP MARGA TNDS VNDS TTYPE SN SNAME "
    "TNGWGHT PRODUCT NAME_GOODS_GROUP ARTICUL_GOODS_GROUP PARENT_GOODS_GROUP RISK IDN_WAREHOUSE BALANCE LBLKIND "
    "DISCNT_NM DISCNT_PRCNT DISCNT_PRICE DISCNT_DATE_B DISCNT_DATE_E OPT_PRICE OPT_COUNT NUM_BTN LAST_IDN_ENT "
    "LAST_DOC_NUM LAST_DT LAST_COUNT INWAY_COUNT_1 INWAY_COUNT_2 COUNTRY BARCODE UNIT RATE OPT_UNIT";

// Collects names from the closing tags in the order they stand, so empty elements are included:
// "<P>1</P><IDN></IDN>" gives P and IDN.
QStringList tagsOf(const QString& line) {
    QStringList tags;
    qsizetype at = 0;
    while ((at = line.indexOf("</", at)) >= 0) {
        const qsizetype end = line.indexOf('>', at);
        tags << line.mid(at + 2, end - at - 2);
        at = end;
    }
    return tags;
}

TEST_F(Stock, GoodsForAStockCount) {
    const QStringList reply = exchange("GET_GOODS_INV_T1", {"<IDN_WAREHOUSE></IDN_WAREHOUSE><IDN_GOODS_GROUP></IDN_GOODS_GROUP>"});
    // Greeting, READY, three rows and the end line.
    ASSERT_EQ(reply.size(), 6) << reply.join('\n').toStdString();
    EXPECT_EQ(reply.mid(0, 2), QStringList({"ZELDAR", "<READY_GET_GOODS_INV>"}));
    EXPECT_EQ(tagsOf(reply[2]), QString::fromLatin1(kListTags).split(' '));
    QStringList rows;
    // A appears once per barcode, while B, which has none, still gets one row with an empty
    // barcode: "B//20".
    for (const QString& l : reply.mid(2, 3)) rows << TagValue(l, "IDN") + '/' + TagValue(l, "BARCODE") + '/' + TagValue(l, "PRICE");
    EXPECT_EQ(rows, QStringList({"A/4601/10", "A/4602/10", "B//20"}));
    EXPECT_EQ(reply[5], "<ALL_GOODS_INV>");
    // For a warehouse: its goods with its prices.
    const QStringList w1 = exchange("GET_GOODS_INV_T1", {"<IDN_WAREHOUSE>W1</IDN_WAREHOUSE>"});
    // One line fewer than before: B has no entry for W1 and drops out, A keeps its two rows.
    ASSERT_EQ(w1.size(), 5);
    // Price 11 and balance 3 come from GOODS_WAREHOUSE; the GOODS table holds 10 and 4 for the
    // same article.
    EXPECT_EQ(TagValue(w1[2], "PRICE") + '/' + TagValue(w1[2], "BALANCE"), "11/3");
}

TEST_F(Stock, GoodsLeftOverInBatchesOfAThousand) {
    const QString request = "<IDN_WAREHOUSE></IDN_WAREHOUSE><IDN_GOODS_GROUP></IDN_GOODS_GROUP><IND_ENT></IND_ENT>";
    // With no balance anywhere the reply is only the frame without a batch. It also keeps A and B
    // out of the count further down.
    sql("update GOODS set BALANCE = 0");
    EXPECT_EQ(exchange("GET_GOODS_LEFTOVER_T1", {request}),
              QStringList({"ZELDAR", "<READY_GET_GOODS_LEFTOVER>", "<ALL_GOODS_LEFTOVER>"}));

    // Counts from 1 to 2500 and inserts one article with balance 1 for each number. Padding to
    // five digits keeps the text order equal to the number order.
    sql("with recursive n(i) as (select 1 union all select i + 1 from n where i < 2500) "
        "insert into GOODS(IDN, NAME, TTYPE, SN, BALANCE) select printf('L%05d', i), 'x', 0, 0, 1 from n");
    const QStringList reply = exchange("GET_GOODS_LEFTOVER_T1", {request});
    ASSERT_EQ(reply.size(), 6);
    EXPECT_EQ(reply.mid(0, 2), QStringList({"ZELDAR", "<READY_GET_GOODS_LEFTOVER>"}));
    QList<qsizetype> records;
    for (const QString& batch : reply.mid(2, 3)) {
        EXPECT_TRUE(batch.endsWith("<GET_GOODS_LEFTOVER>"));
        // The tag ends a record, so counting it counts the records: 2500 become 1000, 1000 and
        // 500.
        records << batch.count("<GET_GOODS_LEFTOVER>");
    }
    EXPECT_EQ(records, QList<qsizetype>({1000, 1000, 500}));
    // Line numbers run on across batches: after two batches of 1000 the third begins at 2001.
    EXPECT_TRUE(reply[4].startsWith("<LINENUM>2001</LINENUM>"));
    EXPECT_EQ(reply[5], "<ALL_GOODS_LEFTOVER>");
}

TEST_F(Stock, PinCheck) {
    // The PIN travels in the IDN_GOODS_GROUP field. The fallback "no line" tells a missing answer
    // from the empty line that refuses a PIN. Ten wrong PINs from one address within a minute stop
    // the checks, so wrong tries added here must stay below that.
    auto pin = [&](const QString& value) {
        const QStringList reply = exchange("GET_PIN_T1", {"<IDN_GOODS_GROUP>" + value + "</IDN_GOODS_GROUP><IDN_WAREHOUSE>W1</IDN_WAREHOUSE>"});
        EXPECT_EQ(reply.mid(0, 2), QStringList({"ZELDAR", "<READY_GET_PIN>"}));
        EXPECT_EQ(reply.size(), 3);
        return reply.value(2, "no line");
    };
    // Taken on both sides of the exchange, because the minute may change while it runs; either one
    // may be the answer.
    const QDateTime before = QDateTime::currentDateTime();
    const QString right = pin("4711");
    const QDateTime after = QDateTime::currentDateTime();
    // The local time to the minute, without separators.
    EXPECT_TRUE(right == before.toString("ddMMyyyyhhmm") || right == after.toString("ddMMyyyyhhmm")) << right.toStdString();
    EXPECT_EQ(pin("1234"), "");
    EXPECT_EQ(pin(""), "");
    // The PIN is compared as sent: a trailing space is not trimmed away.
    EXPECT_EQ(pin("4711 "), "");
    // No PIN set: nothing matches, the empty PIN neither.
    settings("PIN = null");
    EXPECT_EQ(pin(""), "");

    // The log shows the request without the PIN.
    const QString log = server_->logText();
    EXPECT_FALSE(log.contains("4711")) << log.toStdString();
    EXPECT_FALSE(log.contains("1234"));
    // Only the value is masked; the tags and the warehouse stay readable in the log.
    EXPECT_TRUE(log.contains("<IDN_GOODS_GROUP>***</IDN_GOODS_GROUP><IDN_WAREHOUSE>W1</IDN_WAREHOUSE>"));
}

TEST_F(Stock, CanReturn) {
    auto canReturn = [&](const QString& request) { return exchange("GET_CAN_RETURN_T1", {request}).value(2); };
    // Only the pair of A and W1 has a row in GOODS_ENT_RETURN, so the same question about B gives
    // 0.
    EXPECT_EQ(canReturn("<IDN_GOODS>A</IDN_GOODS><IDN_WAREHOUSE>W1</IDN_WAREHOUSE>"), "<CAN_RETURN>1</CAN_RETURN>");
    EXPECT_EQ(canReturn("<IDN_GOODS>B</IDN_GOODS><IDN_WAREHOUSE>W1</IDN_WAREHOUSE>"), "<CAN_RETURN>0</CAN_RETURN>");
    // The function answers NULL without goods: an empty value.
    EXPECT_EQ(canReturn("<IDN_WAREHOUSE>W1</IDN_WAREHOUSE>"), "<CAN_RETURN></CAN_RETURN>");
    EXPECT_TRUE(server_->waitForLogLine("<CAN_RETURN></CAN_RETURN>"));
}

TEST_F(Stock, AFailingFunctionIsAnsweredWithItsStatementInTheSameLine) {
    const FailingColumn broken(*this, "BARCODES", "UNIT", "1 = 1");
    TerminalClient t(server_->port());
    const QStringList reply = t.exchange("GET_GOODS_INV_T1", {""});
    // The error text holds a lone carriage return, which does not end a line for the terminal, so
    // message and statement arrive together as the third entry.
    ASSERT_EQ(reply.size(), 3);
    const QString line = reply[2];
    const QString statement = "select linenum, p, idn,";
    EXPECT_TRUE(line.startsWith("<ROLLBACK_GET_GOODS_INV>")) << line.toStdString();
    EXPECT_TRUE(line.contains("</ROLLBACK_GET_GOODS_INV>\r" + QString(21, ' ') + statement)) << line.toStdString();
    EXPECT_TRUE(server_->waitForLogLine("<READY_GET_GOODS_INV>"));
    EXPECT_TRUE(server_->logText().contains("</ROLLBACK_GET_GOODS_INV>\r" + QString(21, ' ') + statement));
}

TEST_F(Stock, WarehouseOfATerminal) {
    EXPECT_EQ(exchange("WARDEF", {"<IMEI>T1</IMEI><IDN_WAREHOUSE>W1</IDN_WAREHOUSE>"}),
              QStringList({"ZELDAR", "WARDEF", "READY_WARDEF", "<COMMIT_WARDEF>"}));
    // Was W2 at the start, so this shows that the command wrote the new warehouse and did not just
    // confirm it.
    EXPECT_EQ(firstRow("select IDN_WAREHOUSE from DEV where IDN = 'T1'"), QStringList({"W1"}));
    // A terminal the table cannot take without its prefix.
    EXPECT_EQ(exchange("WARDEF", {"<IMEI>T9</IMEI><IDN_WAREHOUSE>W1</IDN_WAREHOUSE>"}),
              QStringList({"ZELDAR", "WARDEF", "READY_WARDEF", QString::fromUtf8("<ROLLBACK_WARDEF>Нет в базу устройства T9</ROLLBACK_WARDEF>")}));
    // Still only T1: the refused command left no row for T9.
    EXPECT_EQ(firstRow("select count(*) from DEV"), QStringList({"1"}));
    EXPECT_TRUE(server_->waitForLogLine(QString::fromUtf8("<ROLLBACK_WARDEF>Нет в базу устройства T9</ROLLBACK_WARDEF>")));
}

// A server of its own: its refusals last a minute.
class PinGuess : public Stock {};

TEST_F(PinGuess, TenWrongPinsStopTheChecksForThatAddress) {
    auto pin = [&](const QString& value) { return exchange("GET_PIN_T1", {"<IDN_GOODS_GROUP>" + value + "</IDN_GOODS_GROUP>"}).value(2, "no line"); };
    // Sends 1000 to 1008, nine wrong PINs and so one below the limit.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(pin(QString::number(1000 + i)), "");
    // Still accepted after nine wrong ones. It does not reset the count either: the next wrong PIN
    // is the tenth and closes the check.
    EXPECT_NE(pin("4711"), "");
    EXPECT_EQ(pin("1009"), "");
    // The tenth wrong PIN within the minute: even the right one is refused now, unchecked.
    EXPECT_EQ(pin("4711"), "");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(pin("0000"), "");
    // The five tries after the refusal add no further entry; the log names the address once.
    EXPECT_EQ(server_->logText().count(QString::fromUtf8("неверных PIN с адреса 127.0.0.1")), 1) << server_->logText().toStdString();
}

TEST(ShopFloorWithoutDatabase, EveryCommandAnswersUnavailableWithItsTag) {
    ServerProcess::Options options;
    options.databaseUnavailable = true;
    ServerProcess server(options);
    ASSERT_TRUE(server.start());
    // The port for terminals opens although the database cannot be reached.
    ASSERT_TRUE(server.waitListening());
    ASSERT_TRUE(server.waitForLogLine("NO")) << server.logText().toStdString();
    // The tag is usually the command without its terminal number; GOODS_PRICECHECK_357 keeps the
    // number in its tag.
    struct Case {
        const char* command;
        const char* tag;
        // Null for commands that answer with the refusal straight after the greeting; WARDEF sends
        // its own name first.
        const char* echo = nullptr;
    } cases[] = {
        {"GETNEWPRICEGOODS_357", "GETNEWPRICEGOODS"},
        {"GETNEWPRICEFORDOC", "GETNEWPRICEFORDOC"},
        {"GETNEWPRICEFORNEW_DOC_357", "GETNEWPRICEFORNEW_DOC"},
        {"GETGOODSBYNAME_357", "GETGOODSBYNAME"},
        {"GOODS_PRICECHECK_357", "GOODS_PRICECHECK_357"},
        {"SNSTORY_357", "SNSTORY"},
        {"SETNEWLIFE_357", "SETNEWLIFE"},
        {"SETPRINTLIFE_357", "SETPRINTLIFE"},
        {"GETGOODS_LIFE_357", "GETGOODS_LIFE"},
        {"GET_GOODS_INV_357", "GET_GOODS_INV"},
        {"GET_GOODS_LEFTOVER_357", "GET_GOODS_LEFTOVER"},
        {"GET_PIN_357", "GET_PIN"},
        {"GET_CAN_RETURN_357", "GET_CAN_RETURN"},
        {"WARDEF", "WARDEF", "WARDEF"},
    };
    for (const Case& c : cases) {
        TerminalClient t(server.port());
        QStringList expected = {"ZELDAR"};
        if (c.echo) expected << c.echo;
        // Both %1 are replaced by the one tag: GET_PIN gives <END_GET_PIN>, the message and
        // </END_GET_PIN>.
        expected << QString::fromUtf8("<END_%1>SQL Server недоступен</END_%1>").arg(c.tag);
        EXPECT_EQ(t.exchange(c.command), expected) << c.command;
    }
    // A server that ran without its database still ends with exit code 0 when told to stop.
    EXPECT_EQ(server.terminate(), std::optional<int>(0));
}

}  // namespace
