// The price and name queries, the price check and the serial-number history over TCP
// against the real server: their replies, the warehouse mode they follow, the dialogue of
// repeated request lines and how it ends, and their refusals and error lines.

#include "protocol/record.h"
#include "support/catalogue_server.h"

#include <gtest/gtest.h>

#include <thread>

using namespace zldr;
using zldr::test::Briefs;
using zldr::test::CatalogueServer;
using zldr::test::ServerProcess;
using zldr::test::TerminalClient;

namespace {

// Fixture for the tests below. Its rows make the two price sources distinguishable: 0001 costs 50
// with stock 7 in GOODS but 55 with stock 3 in GOODS_WAREHOUSE for W1, so a reply shows which
// table it came from. Changing these numbers breaks expectations throughout.
class ShopFloor : public CatalogueServer {
protected:
    // The base SetUp must come first, because the sql call below relies on what it prepares.
    void SetUp() override {
        CatalogueServer::SetUp();
        // Terminal T1 belongs to W1, which has price rows for 0001 and 0002 only; T2 belongs to
        // W2, which has none. Some rows are deliberately inserted out of reply order, L2 before L1
        // and barcode 4602 before 4601, so a reply in insertion order would fail. Goods ab1 has no
        // group, barcode or warehouse row and serves the empty cases.
        sql(QString::fromUtf8(
            "insert into WAREHOUSE(IDN, NM, TTYPE) values ('W1', 'Магазин 1', 0), ('W2', 'Пустой', 0);"
            "insert into DEV(IDN, PRF, IDN_WAREHOUSE, WARDEF) values ('T1', 'ТДАА', 'W1', 0), ('T2', 'ТДАБ', 'W2', 0);"
            "insert into GOODS_GROUP(IDN, IDN_PARENT, NAME, ARTICUL) values ('G1', null, 'Молочное', 'A1'),"
            " ('G2', 'G1', 'Молоко', 'A2'), ('G3', null, 'Инструмент', 'A3');"
            "insert into UNITS(IDN, CODE, NM, SNM) values ('U6', 6, 'упаковка', 'уп');"
            "insert into GOODS(IDN, NAME, ARTICUL, IDN_GOODS_GROUP, TNGWGHT, TTYPE, PRICE, BALANCE, SN) values"
            " ('0001', 'МОЛОКО 3,2%', 'ART1', 'G2', 0, 0, 50, 7, 0), ('0002', 'Кефир молочный', 'ART2', 'G1', 0, 0, 40, 2, 0),"
            " ('0003', 'Молоток', 'ART3', 'G3', 0, 0, 300, 1, 1), ('ab1', 'Хлеб', 'ART4', null, 2, 0, 20.5, 0, 0);"
            "insert into GOODS_WAREHOUSE(IDN_GOODS, IDN_WAREHOUSE, PRICE, BALANCE) values ('0001', 'W1', 55, 3),"
            " ('0002', 'W1', 45, 1);"
            "insert into BARCODES(IDN, BARCODE, UNIT, RATE) values ('0001', '4602', 'уп', 6), ('0001', '4601', 'шт', 1),"
            " ('0002', '4700', 'шт', 1);"
            "insert into BARCODES_UNIT(IDN, BARCODE, IDN_UNITS, RATE) values ('0001', '4602', 'U6', 6);"
            "insert into GOODS_LIFE(IDN, IDN_GOODS_GROUP, IDN_GOODS, DISCNT_PRCNT, CNT_DD) values"
            " ('L2', 'G1', null, 30, 1), ('L1', 'G1', null, 5, 7)"));
    }


    // Collects one field from each line and keeps the line order, so comparing the result with a
    // list checks both the selection and the sorting. The output has one entry per input line.
    static QStringList tagValues(const QStringList& lines, const char* tag) {
        QStringList values;
        for (const QString& l : lines) values << TagValue(l, QLatin1String(tag));
        return values;
    }
};

// ---- GETNEWPRICEGOODS

TEST_F(ShopFloor, PriceOfOneGoodsItemWithItsBlocks) {
    const QStringList reply = exchange("GETNEWPRICEGOODS_T1", {"<IDN>0001</IDN>"});
    // Goods 0001 is in G2, yet both life rows hang on G1, so they are reached through the parent
    // group. The group block climbs from the goods' own group to the root: G2, then G1. Each
    // barcode is followed by its own unit block, which stays empty for 4601 because only 4602 has
    // a BARCODES_UNIT row.
    EXPECT_EQ(Briefs(reply),
              QStringList({"ZELDAR", "<READY_GETNEWPRICEGOODS>", "goods 0001 units=1", "<BEGIN_LIFE_FOR_GOODS>",
                           "<IDN>L1</IDN><IDN_GOODS></IDN_GOODS><IDN_GOODS_GROUP>G1</IDN_GOODS_GROUP><DISCNT_PRCNT>5</DISCNT_PRCNT><CNT_DD>7</CNT_DD>",
                           "<IDN>L2</IDN><IDN_GOODS></IDN_GOODS><IDN_GOODS_GROUP>G1</IDN_GOODS_GROUP><DISCNT_PRCNT>30</DISCNT_PRCNT><CNT_DD>1</CNT_DD>",
                           "<END_LIFE_FOR_GOODS>", "<BEGIN_GROUP_FOR_GOODS>",
                           QString::fromUtf8("<IDN>G2</IDN><ARTICUL>A2</ARTICUL><IDN_PARENT>G1</IDN_PARENT><NAME>Молоко</NAME>"),
                           QString::fromUtf8("<IDN>G1</IDN><ARTICUL>A1</ARTICUL><IDN_PARENT></IDN_PARENT><NAME>Молочное</NAME>"),
                           "<END_GROUP_FOR_GOODS>", "<BEGIN_BARCODES_FOR_GOODS_PRICE>",
                           QString::fromUtf8("<IDN>0001</IDN><BARCODE>4601</BARCODE><UNIT>шт</UNIT><OPT_UNIT></OPT_UNIT><RATE>1</RATE>"),
                           "<BEGIN_BARCODES_UNIT_FOR_GOODS_PRICE>", "<END_BARCODES_UNIT_FOR_GOODS_PRICE>",
                           QString::fromUtf8("<IDN>0001</IDN><BARCODE>4602</BARCODE><UNIT>уп</UNIT><OPT_UNIT></OPT_UNIT><RATE>6</RATE>"),
                           "<BEGIN_BARCODES_UNIT_FOR_GOODS_PRICE>",
                           QString::fromUtf8("<IDN>0001</IDN><BARCODE>4602</BARCODE><IDN_UNITS>U6</IDN_UNITS><IDN_UNITS_OPT></IDN_UNITS_OPT>"
                                             "<RATE>6</RATE><NM>упаковка</NM><SNM>уп</SNM><CODE>6</CODE>"),
                           "<END_BARCODES_UNIT_FOR_GOODS_PRICE>", "<END_BARCODES_FOR_GOODS_PRICE>"}));
    // The price is read from the raw reply, since the brief form of the goods line shows just the
    // key and the units flag.
    EXPECT_EQ(TagValue(reply.value(2), "PRICE"), "50");

    // Barcodes without units: no barcode block at all. Without a group: the group block empty.
    EXPECT_EQ(Briefs(exchange("GETNEWPRICEGOODS_T1", {"<IDN>0002</IDN>"})).mid(2, 1), QStringList({"goods 0002 units=0"}));
    // Goods 0002 does have barcode 4700, but no BARCODES_UNIT row. That is the difference from
    // 0001, where one barcode with a unit is enough to bring in the block with both barcodes.
    EXPECT_FALSE(exchange("GETNEWPRICEGOODS_T1", {"<IDN>0002</IDN>"}).contains("<BEGIN_BARCODES_FOR_GOODS_PRICE>"));
    const QStringList ungrouped = exchange("GETNEWPRICEGOODS_T1", {"<IDN>ab1</IDN>"});
    // With no barcodes either, the group block is the end of the reply, so its two marker lines
    // must be the last two.
    EXPECT_EQ(ungrouped.mid(ungrouped.size() - 2), QStringList({"<BEGIN_GROUP_FOR_GOODS>", "<END_GROUP_FOR_GOODS>"}));

    // An unknown key is answered after the READY line, with the key echoed inside the tag and no
    // blocks following.
    EXPECT_EQ(exchange("GETNEWPRICEGOODS_T1", {"<IDN>nope</IDN>"}),
              QStringList({"ZELDAR", "<READY_GETNEWPRICEGOODS>", "<NOIDN_GETNEWPRICEGOODS>nope</NOIDN_GETNEWPRICEGOODS>"}));
    // The same refusal line must also reach the server log. The test waits for it instead of
    // reading the log once, because the log is written by another process.
    EXPECT_TRUE(server_->waitForLogLine("<NOIDN_GETNEWPRICEGOODS>nope</NOIDN_GETNEWPRICEGOODS>"));
}

TEST_F(ShopFloor, PricesFollowTheWarehouseModeOfTheTerminalInTheSuffix) {
    // The server setting decides here: the DEV row of T1 holds WARDEF 0, and the terminal still
    // gets warehouse prices once this is 1.
    settings("wardef = 1");
    // Joins price and stock into one string such as 55/3, so a reply mixing the warehouse's price
    // with the catalogue's stock would be caught. Index 2 is the goods line, after the greeting
    // and READY; value() yields an empty string if the reply is shorter.
    auto price = [&](const QString& command) {
        const QStringList reply = exchange(command, {"<IDN>0001</IDN>"});
        return TagValue(reply.value(2), "PRICE") + u'/' + TagValue(reply.value(2), "BALANCE");
    };
    EXPECT_EQ(price("GETNEWPRICEGOODS_T1"), "55/3");
    // No suffix: the catalogue's own values.
    EXPECT_EQ(price("GETNEWPRICEGOODS"), "50/7");
    settings("wardef = 0");
    // The same command with the same suffix now gives the catalogue values, which shows that the
    // suffix alone does not select the warehouse.
    EXPECT_EQ(price("GETNEWPRICEGOODS_T1"), "50/7");
}

TEST_F(ShopFloor, ABlockThatFailsIsAnsweredInlineAndTheNextFollows) {
    // The condition 1 = 1 holds for every row, so the failure does not depend on which life rows
    // the goods have.
    FailingColumn broken(*this, "GOODS_LIFE", "CNT_DD", "1 = 1");
    const QStringList reply = Briefs(exchange("GETNEWPRICEGOODS_T1", {"<IDN>0001</IDN>"}));
    const qsizetype life = reply.indexOf("<BEGIN_LIFE_FOR_GOODS>");
    // Without this stop a missing block would give -1, and the checks below would look at the
    // greeting and the READY line instead.
    ASSERT_GE(life, 0);
    EXPECT_EQ(reply.value(life + 1), "<ERR_LIFE_FOR_GOODS>");
    // The error line stands in for both the rows and the end marker: no END_LIFE_FOR_GOODS comes
    // before the next block.
    EXPECT_EQ(reply.value(life + 2), "<BEGIN_GROUP_FOR_GOODS>");
    EXPECT_EQ(reply.last(), "<END_BARCODES_FOR_GOODS_PRICE>");
}

// ---- GETNEWPRICEFORDOC

TEST_F(ShopFloor, PricesOfTheLinesOfOneDocument) {
    sql(QString::fromUtf8(
        "insert into DOC_LINE(TYPE, DATE, NUMBER, LINENUM, IDN, UNIT_NM, COUNT_PACK) values"
        " ('ПРИХОД', '2024-03-05 09:07:00', 'N1', 1, '0001', 'шт', 2),"
        " ('ПРИХОД', '2024-03-05 09:07:00', 'N1', 2, 'GONE', 'шт', 0),"  // no goods row: left out
        " ('ПРИХОД', '2024-03-05 09:07:01', 'N1', 3, '0002', 'шт', 0),"  // another second
        " ('РАСХОД', '2024-03-05 09:07:00', 'N1', 4, '0002', 'шт', 0)"));
    const QString request = QString::fromUtf8("<TYPE>ПРИХОД</TYPE><NUMBER>N1</NUMBER><DATE>%1</DATE>");
    // A short date without seconds or leading zeros is accepted: 5.3.2024 9:07 finds the document
    // stored as 2024-03-05 09:07:00.
    const QStringList reply = exchange("GETNEWPRICEFORDOC_T1", {request.arg("5.3.2024 9:07")});
    // The four lines are the greeting, READY, one price record and the closing line. The assertion
    // also guards the indexing of reply[2] and reply[3] below.
    ASSERT_EQ(reply.size(), 4) << reply.join('\n').toStdString();
    EXPECT_EQ(reply.mid(0, 2), QStringList({"ZELDAR", "<READY_GETNEWPRICEFORDOC>"}));
    // Outside warehouse mode the price is the catalogue's 50, while BALANCE is 0 and not the 7
    // held in GOODS. COUNT_PACK comes from the document line. Fields with no value stay in the
    // record as empty tags, so the layout is constant.
    EXPECT_EQ(reply[2].toStdString(), std::string(
                            "<IDN>0001</IDN><LINENUM>1</LINENUM><PRICE>50</PRICE><BALANCE>0</BALANCE><UNIT_NM>шт</UNIT_NM>"
                            "<AUTOASSEMBL>0</AUTOASSEMBL><CODE_PERSONAL_INS></CODE_PERSONAL_INS><SCAN_GOODS></SCAN_GOODS>"
                            "<GOODS_SHOWCASE></GOODS_SHOWCASE><HGOODS_SHOWCASE></HGOODS_SHOWCASE><PRICE_SHOWCASE></PRICE_SHOWCASE>"
                            "<HPRICE_SHOWCASE></HPRICE_SHOWCASE><DOC_OWNER_NUMBER></DOC_OWNER_NUMBER><SN_STOR>0</SN_STOR>"
                            "<COUNT_PACK>2</COUNT_PACK>"));
    EXPECT_EQ(reply[3], "<ALL_GETNEWPRICEFORDOC>");

    settings("wardef = 1");
    const QStringList perWarehouse = exchange("GETNEWPRICEFORDOC_T1", {request.arg("05.03.2024 09:07:00")});
    // In warehouse mode both values come from W1, stock included. The full date form used here
    // names the same document as the short one above.
    EXPECT_EQ(TagValue(perWarehouse.value(2), "PRICE") + u'/' + TagValue(perWarehouse.value(2), "BALANCE"), "55/3");

    // A date that cannot be parsed ends the exchange with a ROLLBACK line quoting the text
    // received; the closing ALL line is not sent, hence three lines.
    const QStringList badDate = exchange("GETNEWPRICEFORDOC_T1", {request.arg("tomorrow")});
    ASSERT_EQ(badDate.size(), 3);
    EXPECT_TRUE(badDate[2].startsWith("<ROLLBACK_GETNEWPRICEFORDOC>'tomorrow'")) << badDate[2].toStdString();
}

// ---- GETNEWPRICEFORNEW_DOC

TEST_F(ShopFloor, PriceDialogueAnswersEachRequestLineInOrder) {
    // The client is driven by hand here so that each answer is read before the next request goes
    // out, as in a real dialogue.
    TerminalClient t(server_->port());
    ASSERT_EQ(t.readLine(), QString("ZELDAR"));
    t.sendLine("GETNEWPRICEFORNEW_DOC_T1");
    EXPECT_EQ(t.readLine(), QString("<READY_GETNEWPRICEFORNEW_DOC>"));
    t.sendLine("<IDN_GOODS>0001</IDN_GOODS>");
    EXPECT_EQ(t.readLine(), QString("<IDN>0001</IDN><PRICE>50</PRICE><BALANCE>7</BALANCE>"));
    t.sendLine("<IDN_GOODS>0009</IDN_GOODS>");
    // A miss is answered with a bare word, without tags, and the dialogue stays open for the next
    // key.
    EXPECT_EQ(t.readLine(), QString("NONE_GOODS"));
    // Keys match exactly, case included.
    t.sendLine("<IDN_GOODS>AB1</IDN_GOODS>");
    EXPECT_EQ(t.readLine(), QString("NONE_GOODS"));
    t.sendLine("<IDN_GOODS>ab1</IDN_GOODS>");
    // The price stored as 20.5 is sent with a decimal comma, while whole numbers such as 50 carry
    // no fraction.
    EXPECT_EQ(t.readLine(), QString("<IDN>ab1</IDN><PRICE>20,5</PRICE><BALANCE>0</BALANCE>"));
    // This reserved key value ends the dialogue. The server sends no farewell line and simply
    // closes, so the test checks for the closed connection.
    t.sendLine("<IDN_GOODS>ALL_IDN_GOODS</IDN_GOODS>");
    EXPECT_TRUE(t.closedByServer());
}

TEST_F(ShopFloor, PriceDialogueEnds) {
    // Closed at once.
    EXPECT_EQ(exchange("GETNEWPRICEFORNEW_DOC", {"<IDN_GOODS>ALL_IDN_GOODS</IDN_GOODS>"}),
              QStringList({"ZELDAR", "<READY_GETNEWPRICEFORNEW_DOC>"}));
    // Per warehouse, from the device warehouse's own list; an empty list ends the dialogue.
    settings("wardef = 1");
    // Goods ab1 exists in the catalogue, but W1 has no row for it, so in warehouse mode it counts
    // as not found and does not fall back to the price 20.5.
    EXPECT_EQ(exchange("GETNEWPRICEFORNEW_DOC_T1", {"<IDN_GOODS>0001</IDN_GOODS>", "<IDN_GOODS>ab1</IDN_GOODS>",
                                                    "<IDN_GOODS>ALL_IDN_GOODS</IDN_GOODS>"}),
              QStringList({"ZELDAR", "<READY_GETNEWPRICEFORNEW_DOC>", "<IDN>0001</IDN><PRICE>55</PRICE><BALANCE>3</BALANCE>",
                           "NONE_GOODS"}));
    // W2 has no goods rows at all, so the server answers the first request with the closing word
    // and ends without waiting for ALL_IDN_GOODS.
    EXPECT_EQ(exchange("GETNEWPRICEFORNEW_DOC_T2", {"<IDN_GOODS>0001</IDN_GOODS>"}),
              QStringList({"ZELDAR", "<READY_GETNEWPRICEFORNEW_DOC>", "ALL_GETNEWPRICEFORNEW_DOC"}));

    // The terminal leaves mid-dialogue: the exchange ends quietly, the server goes on.
    {
        // The inner scope ends the client's life after one answered request, which drops the
        // connection with the dialogue unfinished.
        TerminalClient t(server_->port());
        ASSERT_EQ(t.readLine(), QString("ZELDAR"));
        t.sendLine("GETNEWPRICEFORNEW_DOC_T1");
        t.sendLine("<IDN_GOODS>0001</IDN_GOODS>");
        EXPECT_EQ(t.readLine(), QString("<READY_GETNEWPRICEFORNEW_DOC>"));
        // Reading this answer first makes sure the server has handled the request before the
        // terminal leaves; otherwise the departure could come at an earlier stage.
        EXPECT_TRUE(t.readLine().has_value());
    }
    EXPECT_TRUE(server_->waitForLogLine(QString::fromUtf8("GETNEWPRICEFORNEW_DOC: терминал закрыл соединение до ALL_IDN_GOODS")));
    // The order matters: after the wait above, the server has already dealt with the lost
    // connection, so the absence of a ROLLBACK line means something.
    EXPECT_FALSE(server_->logText().contains("ROLLBACK_GETNEWPRICEFORNEW_DOC"));
    EXPECT_EQ(exchange("TESTCONNECTION"), QStringList({"ZELDAR", "TESTCONNECTION"}));
}

// ---- GETGOODSBYNAME_

TEST_F(ShopFloor, NameSearch) {
    // Checks the frame of the reply and returns just the records. The frame is three lines, two in
    // front and one behind, so a search without hits gives 3 - 3 = 0 records, an empty list.
    auto names = [&](const QString& request) {
        const QStringList reply = exchange("GETGOODSBYNAME_T1", {request});
        EXPECT_EQ(reply.mid(0, 2), QStringList({"ZELDAR", "<READY_GETGOODSBYNAME>"}));
        EXPECT_EQ(reply.last(), "<ALL_GETGOODSBYNAME>");
        return reply.mid(2, reply.size() - 3);
    };
    // Lower-case Cyrillic finds the capitalised name.
    EXPECT_EQ(names(QString::fromUtf8("<NAME>молоко</NAME>")),
              QStringList({QString::fromUtf8("<SN>0</SN><NAME>МОЛОКО 3,2%</NAME><IDN>0001</IDN><ARTICUL>ART1</ARTICUL>"
                                             "<TNGWGHT>0</TNGWGHT><PRICE>50</PRICE><BALANCE>0</BALANCE>")}));
    // Ordered by the upper-cased name; a group given is ignored without a device warehouse.
    const QString some = QString::fromUtf8("<NAME>мол</NAME><IDN_GOODS_GROUP>%1</IDN_GOODS_GROUP>");
    // All three names contain the fragment. Upper-cased they sort as КЕФИР МОЛОЧНЫЙ, МОЛОКО 3,2%,
    // МОЛОТОК, since К precedes Т in the fifth letter of the last two; that gives 0002, 0001,
    // 0003.
    EXPECT_EQ(tagValues(names(some.arg("")), "IDN"), QStringList({"0002", "0001", "0003"}));
    EXPECT_EQ(tagValues(names(some.arg("G3")), "IDN"), QStringList({"0002", "0001", "0003"}));
    // "_" of the name is a wildcard.
    EXPECT_EQ(tagValues(names(QString::fromUtf8("<NAME>мол_т</NAME>")), "IDN"), QStringList({"0003"}));

    settings("wardef = 1");
    // Per warehouse: all matching goods with the warehouse's price and stock ...
    const QStringList all = names(some.arg(""));
    EXPECT_EQ(tagValues(all, "IDN"), QStringList({"0002", "0001", "0003"}));
    // Goods 0003 has no row in W1. It is still listed, but with price 0 and not the catalogue's
    // 300, unlike the price dialogue, which answers NONE_GOODS in that case.
    EXPECT_EQ(tagValues(all, "PRICE"), QStringList({"45", "55", "0"}));
    EXPECT_EQ(tagValues(all, "BALANCE"), QStringList({"1", "3", "0"}));
    EXPECT_EQ(tagValues(all, "SN"), QStringList({"0", "0", "1"}));
    // ... or only those of the group and its descendants.
    EXPECT_EQ(tagValues(names(some.arg("G1")), "IDN"), QStringList({"0002", "0001"}));
    // The search goes down the tree and never up: G2 yields its own 0001, not 0002, which sits in
    // the parent G1.
    EXPECT_EQ(tagValues(names(some.arg("G2")), "IDN"), QStringList({"0001"}));
    // An unknown group finds nothing, whereas the empty group above means no restriction.
    EXPECT_TRUE(names(some.arg("NOGROUP")).isEmpty());
}

TEST_F(ShopFloor, GroupTreeOfTheNameSearchSurvivesCycles) {
    settings("wardef = 1");
    // G1 now points to G2 and G2 to G1, so a walk over descendants that did not remember visited
    // groups would never finish.
    sql("update GOODS_GROUP set IDN_PARENT = 'G2' where IDN = 'G1'");
    const QStringList reply = exchange("GETGOODSBYNAME_T1", {QString::fromUtf8("<NAME>мол</NAME><IDN_GOODS_GROUP>G1</IDN_GOODS_GROUP>")});
    // The cycle must not repeat goods either: each of the two appears once, in the usual name
    // order.
    EXPECT_EQ(tagValues(reply.mid(2, reply.size() - 3), "IDN"), QStringList({"0002", "0001"}));
}

// ---- GOODS_PRICECHECK

TEST_F(ShopFloor, PriceCheckIsStoredAndAnsweredWithTheCommandLine) {
    const QString request = QString::fromUtf8(
        "<TTYPE>2</TTYPE><IDN_GOODS>%1</IDN_GOODS><IDN_WAREHOUSE>W1</IDN_WAREHOUSE><IDN_DEV>T1</IDN_DEV>"
        "<ENTER_IDN></ENTER_IDN><ENTER_BARCODE>4601</ENTER_BARCODE><ENTER_ARTICUL></ENTER_ARTICUL>"
        "<ENTER_NAME>молоко</ENTER_NAME><COUNT_ADD>%2</COUNT_ADD><IDN_PERSONAL>P1</IDN_PERSONAL>"
        "<NAME_PERSONAL>Иванова</NAME_PERSONAL><DATE_INS_TSD>%3</DATE_INS_TSD>");
    // This command echoes its whole line, suffix included, in READY, COMMIT and ROLLBACK, where
    // the commands above drop the suffix. The expected replies are therefore built from this
    // string.
    const QString c = "GOODS_PRICECHECK_T1";
    EXPECT_EQ(exchange(c, {request.arg("0001", "1,5", "1.2.2024 8:05")}),
              QStringList({"ZELDAR", "<READY_" + c + ">", "COMMIT_" + c}));
    // The stored row shows the conversions: the quantity 1,5 becomes 1.5 and 1.2.2024 8:05 becomes
    // 2024-02-01 08:05:00. DATE_INS is filled although the request has no such field, and an empty
    // ENTER_IDN is stored as an empty string, not NULL.
    EXPECT_EQ(firstRow("select TTYPE, IDN_GOODS, IDN_WAREHOUSE, IDN_DEV, ENTER_IDN, ENTER_BARCODE, ENTER_NAME, COUNT_ADD, "
                  "IDN_PERSONAL, NAME_PERSONAL, DATE_INS_TSD, DATE_INS is not null from GOODS_PRICECHECK"),
              QStringList({"2", "0001", "W1", "T1", "", "4601", QString::fromUtf8("молоко"), "1.5", "P1",
                           QString::fromUtf8("Иванова"), "2024-02-01 08:05:00", "1"}));
    // The request line stays out of the log.
    EXPECT_FALSE(server_->logText().contains(QString::fromUtf8("Иванова")));

    // Goods not known on the server: no goods key, no quantity, no time.
    sql("delete from GOODS_PRICECHECK");
    EXPECT_EQ(exchange(c, {"<TTYPE>4</TTYPE><IDN_WAREHOUSE>W1</IDN_WAREHOUSE><IDN_DEV>T1</IDN_DEV>"}).last(), "COMMIT_" + c);
    // Missing key, number and time fields become NULL, but missing text such as ENTER_NAME becomes
    // an empty string.
    EXPECT_EQ(firstRow("select TTYPE, IDN_GOODS, COUNT_ADD, DATE_INS_TSD, ENTER_NAME from GOODS_PRICECHECK"),
              QStringList({"4", "NULL", "NULL", "NULL", ""}));

    // Refused by the database (a goods key that names no goods): rolled back, nothing stored.
    sql("delete from GOODS_PRICECHECK");
    // The empty time is acceptable, so the unknown goods key is the one cause of the refusal.
    const QStringList refused = exchange(c, {request.arg("NOPE", "1", "")});
    ASSERT_EQ(refused.size(), 3);
    EXPECT_TRUE(refused[2].startsWith("<ROLLBACK_" + c + ">FOREIGN KEY")) << refused[2].toStdString();
    EXPECT_EQ(firstRow("select count(*) from GOODS_PRICECHECK"), QStringList({"0"}));
    // A quantity that is no number.
    const QString notNumber = exchange(c, {request.arg("0001", "много", "")}).last();
    // The error text names the field at fault, and the count below confirms that no row was stored
    // without its quantity.
    EXPECT_TRUE(notNumber.startsWith("<ROLLBACK_" + c + ">COUNT_ADD")) << notNumber.toStdString();
    EXPECT_EQ(firstRow("select count(*) from GOODS_PRICECHECK"), QStringList({"0"}));
}

// ---- SNSTORY_

TEST_F(ShopFloor, SerialNumberHistoryInDateOrder) {
    // The April row is inserted before the March one, so insertion order would give the wrong
    // history. SN-2 belongs to the same goods and document and must be filtered out by serial
    // number.
    sql(QString::fromUtf8(
        "insert into DOC_LINE_SN(TYPE, DATE, NUMBER, LINENUM, COUNT_FACT, IDN_GOODS, SN_GOODS, DATE_INS) values"
        " ('РАСХОД', '2024-04-01 10:00:00', 'R7', 1, 1, '0001', 'SN-1', '2024-04-01 10:00:00'),"
        " ('ПРИХОД', '2024-03-05 09:07:00', 'N1', 1, 1.5, '0001', 'SN-1', '2024-03-05 09:07:00'),"
        " ('ПРИХОД', '2024-03-05 09:07:00', 'N1', 2, 1, '0001', 'SN-2', '2024-03-05 09:07:00')"));
    EXPECT_EQ(exchange("SNSTORY_T1", {"<IDN_GOODS>0001</IDN_GOODS><SN_GOODS>SN-1</SN_GOODS>"}),
              QStringList({"ZELDAR", "<READY_SNSTORY>",
                           QString::fromUtf8("<TYPE>ПРИХОД</TYPE><DATE>05.03.2024 09:07:00</DATE><NUMBER>N1</NUMBER><COUNT_FACT>1,5</COUNT_FACT>"),
                           QString::fromUtf8("<TYPE>РАСХОД</TYPE><DATE>01.04.2024 10:00:00</DATE><NUMBER>R7</NUMBER><COUNT_FACT>1</COUNT_FACT>"),
                           "<ALL_SNSTORY>"}));
    // A serial number without history is no error: the reply is the bare frame.
    EXPECT_EQ(exchange("SNSTORY_T1", {"<IDN_GOODS>0001</IDN_GOODS><SN_GOODS>never</SN_GOODS>"}),
              QStringList({"ZELDAR", "<READY_SNSTORY>", "<ALL_SNSTORY>"}));
}

// ---- the server stops in the middle of a dialogue

TEST(PriceDialogueAtStop, EndsWithTheServer) {
    // This test stops its server, so it starts one of its own instead of using the fixture and its
    // goods.
    ServerProcess server;
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.waitListening());
    ASSERT_TRUE(server.waitForLogLine("YES")) << server.logText().toStdString();
    TerminalClient t(server.port());
    ASSERT_EQ(t.readLine(), QString("ZELDAR"));
    t.sendLine("GETNEWPRICEFORNEW_DOC");
    t.sendLine("<IDN_GOODS>0001</IDN_GOODS>");
    EXPECT_EQ(t.readLine(), QString("<READY_GETNEWPRICEFORNEW_DOC>"));
    // The catalogue is empty: the dialogue ends at once ...
    EXPECT_EQ(t.readLine(), QString("ALL_GETNEWPRICEFORNEW_DOC"));
    EXPECT_TRUE(t.closedByServer());

    // ... so fill it, and stop the server while the terminal is still choosing.
    {
        // The row is written straight into the server's database file. The scope closes this
        // second connection before the server is asked again.
        db::ConnectionInfo info;
        info.sqliteFile = server.home() + "/DB/TSD_DEPOT.sqlite";
        db::Connection c(info);
        c.open();
        db::Statement q(c);
        q.setText("insert into GOODS(IDN, NAME, PRICE) values ('0001', 'X', 1)");
        q.execute();
    }
    // A new client is needed because the server has closed the first connection.
    TerminalClient waiting(server.port());
    ASSERT_EQ(waiting.readLine(), QString("ZELDAR"));
    waiting.sendLine("GETNEWPRICEFORNEW_DOC");
    waiting.sendLine("<IDN_GOODS>0001</IDN_GOODS>");
    EXPECT_EQ(waiting.readLine(), QString("<READY_GETNEWPRICEFORNEW_DOC>"));
    // Receiving this answer proves that the server is inside the dialogue, waiting for the next
    // key, when it is told to stop. The stock was not given in the insert and is reported as 0.
    EXPECT_EQ(waiting.readLine(), QString("<IDN>0001</IDN><PRICE>1</PRICE><BALANCE>0</BALANCE>"));
    // The open dialogue must not hold up the shutdown: the process has to end within 30 seconds
    // with exit code 0, although the terminal sends nothing more.
    EXPECT_EQ(server.terminate(std::chrono::seconds(30)), std::optional<int>(0));
    EXPECT_TRUE(waiting.closedByServer());
}

}  // namespace
