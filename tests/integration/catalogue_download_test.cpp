// The catalogue download over TCP against the real server on its embedded database: every
// kind's records and blocks, the merge of dependent results, the document bundles and
// their sent-lists, the trade point question, and failures answered inline.

#include "protocol/record.h"
#include "support/catalogue_server.h"
#include "support/schema_support.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace zldr;
using zldr::test::Briefs;
using zldr::test::CatalogueServer;

namespace {

// The goods rows are put in when a test calls goodsCatalogue, so tests on other tables start from
// their own inserts and exact counts.
class Download : public CatalogueServer {
protected:
    // Goods 0001 (two barcodes, one with a unit, own shelf-life rules), 0002 (one barcode
    // with a unit), 0003 (no barcode at all), pack P001; groups G1 > G2 > G3 and the
    // cycle C1 <-> C2.
    void goodsCatalogue() {
        // Several values change on the way out: 'Молоко  ' loses its trailing spaces, user S1 is
        // sent as Иванов, 12.5 becomes 12,5 and the date takes the day-first form. Of the three
        // shelf-life rules L1 alone shows up in GOODS_357, as L0 has zero percent and LG belongs
        // to a group.
        sql(QString::fromUtf8(
            "insert into PERSONAL(IDN, CODE, NAME) values ('S1', '7', 'Иванов');"
            "insert into GOODS_GROUP(IDN, IDN_PARENT, NAME, ARTICUL) values ('G1', null, 'Молочка', 'A1'),"
            " ('G2', 'G1', 'Молоко', 'A2'), ('G3', 'G2', 'Пастеризованное', 'A3'), ('C1', 'C2', 'Круг 1', 'A4'),"
            " ('C2', 'C1', 'Круг 2', 'A5');"
            "insert into UNITS(IDN, CODE, NM, SNM) values ('U1', 1, 'штука', 'шт'), ('U6', 6, 'упаковка', 'уп');"
            "insert into GOODS(IDN, NAME, PRICE, ARTICUL, IDN_GOODS_GROUP, TTYPE, BALANCE, VNDS, IDN_USER, LAST_DATE)"
            " values ('0001', 'Молоко  ', 12.5, 'ART1', 'G3', 0, 3.5, 20, 'S1', '2024-03-05 14:07:09'),"
            " ('0002', 'Хлеб', 20, 'ART2', 'C1', 0, 0, null, null, null),"
            " ('0003', 'Соль', 7.25, 'ART3', null, 0, 0, null, null, null),"
            " ('P001', 'Паллета', 0, 'PP', null, 1, 0, null, null, null);"
            "insert into BARCODES(IDN, BARCODE, UNIT, RATE) values ('0001', '4600001', 'шт', 1),"
            " ('0001', '4600002', 'уп', 6), ('0002', '4600003', 'шт', 1), ('P001', '9900001', 'шт', 1);"
            "insert into BARCODES_UNIT(IDN, BARCODE, IDN_UNITS, RATE) values ('0001', '4600002', 'U6', 6),"
            " ('0002', '4600003', 'U1', 1);"
            "insert into GOODS_LIFE(IDN, IDN_GOODS_GROUP, IDN_GOODS, DISCNT_PRCNT, CNT_DD) values"
            " ('L1', null, '0001', 10, 3), ('L0', null, '0001', 0, 5), ('LG', 'G1', null, 20, 2)"));
    }
    QString c(const char* suffix, const char* command) { return QLatin1String(suffix) + QLatin1String(command); }
};

const QString kBarcode1 = QString::fromUtf8("<IDN>0001</IDN><BARCODE>4600001</BARCODE><UNIT>шт</UNIT><OPT_UNIT></OPT_UNIT><RATE>1</RATE>");
const QString kBarcode2 = QString::fromUtf8("<IDN>0001</IDN><BARCODE>4600002</BARCODE><UNIT>уп</UNIT><OPT_UNIT></OPT_UNIT><RATE>6</RATE>");
const QString kBarcode3 = QString::fromUtf8("<IDN>0002</IDN><BARCODE>4600003</BARCODE><UNIT>шт</UNIT><OPT_UNIT></OPT_UNIT><RATE>1</RATE>");

// The reply is compared as a whole, which fixes its order: greeting, count, then for each item its
// record, the barcode block with a unit block after each barcode, and the shelf-life block. Item
// 0003 has neither barcodes nor rules and still gets both pairs of tags.
TEST_F(Download, GoodsWithBarcodesUnitsAndRulesInOnePass) {
    goodsCatalogue();
    // The suffix 357 comes back in the block tags and brings units and shelf-life rules with it.
    // No DEV row is needed for it here, as wardef is not set.
    const QStringList reply = exchange("GOODS_357");
    // This unit belongs to 4600002, the second barcode of 0001, yet it is expected in the block
    // after 4600001. In units=2 the number is the total for the reply, one unit of 0001 and one of
    // 0002, which is why 0003 shows it too.
    const QString unit1 = QString::fromUtf8(
        "<IDN>0001</IDN><BARCODE>4600002</BARCODE><IDN_UNITS>U6</IDN_UNITS><IDN_UNITS_OPT></IDN_UNITS_OPT><RATE>6</RATE>"
        "<NM>упаковка</NM><SNM>уп</SNM><CODE>6</CODE><IDN_GOODS>0001</IDN_GOODS>");
    const QString unit2 = QString::fromUtf8(
        "<IDN>0002</IDN><BARCODE>4600003</BARCODE><IDN_UNITS>U1</IDN_UNITS><IDN_UNITS_OPT></IDN_UNITS_OPT><RATE>1</RATE>"
        "<NM>штука</NM><SNM>шт</SNM><CODE>1</CODE><IDN_GOODS>0002</IDN_GOODS>");
    // All units of an item go with its first barcode; only its own non-zero rules follow.
    EXPECT_EQ(Briefs(reply),
              QStringList({"ZELDAR", "<COUNT>3</COUNT>",
                           "goods 0001 units=2", "<BEGIN_BARCODES_FOR_GOODS_GOODS_357>", kBarcode1,
                           "<BEGIN_BARCODES_UNIT_FOR_GOODS_GOODS_357>", unit1, "<END_BARCODES_UNIT_FOR_GOODS_GOODS_357>",
                           kBarcode2, "<BEGIN_BARCODES_UNIT_FOR_GOODS_GOODS_357>", "<END_BARCODES_UNIT_FOR_GOODS_GOODS_357>",
                           "<END_BARCODES_FOR_GOODS_GOODS_357>", "<BEGIN_LIFE_FOR_GOODS_GOODS_357>",
                           "<IDN>L1</IDN><IDN_GOODS>0001</IDN_GOODS><DISCNT_PRCNT>10</DISCNT_PRCNT><CNT_DD>3</CNT_DD>",
                           "<END_LIFE_FOR_GOODS_GOODS_357>",
                           "goods 0002 units=2", "<BEGIN_BARCODES_FOR_GOODS_GOODS_357>", kBarcode3,
                           "<BEGIN_BARCODES_UNIT_FOR_GOODS_GOODS_357>", unit2, "<END_BARCODES_UNIT_FOR_GOODS_GOODS_357>",
                           "<END_BARCODES_FOR_GOODS_GOODS_357>", "<BEGIN_LIFE_FOR_GOODS_GOODS_357>",
                           "<END_LIFE_FOR_GOODS_GOODS_357>",
                           "goods 0003 units=2", "<BEGIN_BARCODES_FOR_GOODS_GOODS_357>", "<END_BARCODES_FOR_GOODS_GOODS_357>",
                           "<BEGIN_LIFE_FOR_GOODS_GOODS_357>", "<END_LIFE_FOR_GOODS_GOODS_357>"}));
    // The catalogue record: 41 fields in their order, then the reply's unit count.
    EXPECT_EQ(reply.value(2),
              QString::fromUtf8(
                  "<LIFE>1</LIFE><IDN>0001</IDN><NAME>Молоко</NAME><IDN_USER>Иванов</IDN_USER>"
                  "<LAST_DATE>05.03.2024 14:07:09</LAST_DATE><DT></DT><PRICE>12,5</PRICE><PROJECT></PROJECT>"
                  "<ARTICUL>ART1</ARTICUL><IDN_GOODS_GROUP>G3</IDN_GOODS_GROUP><VENDOR></VENDOR><MARGA></MARGA>"
                  "<TNDS></TNDS><VNDS>20</VNDS><TTYPE>0</TTYPE><SN>0</SN><SNAME></SNAME><TNGWGHT>2</TNGWGHT>"
                  "<PRODUCT>0</PRODUCT><NAME_GOODS_GROUP>Пастеризованное</NAME_GOODS_GROUP>"
                  "<ARTICUL_GOODS_GROUP>A3</ARTICUL_GOODS_GROUP><PARENT_GOODS_GROUP>G2</PARENT_GOODS_GROUP><RISK>0</RISK>"
                  "<IDN_WAREHOUSE></IDN_WAREHOUSE><BALANCE>3,5</BALANCE><LBLKIND>0</LBLKIND><DISCNT_NM></DISCNT_NM>"
                  "<DISCNT_PRCNT>0</DISCNT_PRCNT><DISCNT_PRICE>0</DISCNT_PRICE><DISCNT_DATE_B></DISCNT_DATE_B>"
                  "<DISCNT_DATE_E></DISCNT_DATE_E><OPT_PRICE>0</OPT_PRICE><OPT_COUNT>0</OPT_COUNT><NUM_BTN></NUM_BTN>"
                  "<LAST_IDN_ENT></LAST_IDN_ENT><LAST_DOC_NUM></LAST_DOC_NUM><LAST_DT></LAST_DT><LAST_COUNT>0</LAST_COUNT>"
                  "<INWAY_COUNT_1>0</INWAY_COUNT_1><INWAY_COUNT_2>0</INWAY_COUNT_2><COUNTRY></COUNTRY>"
                  "<BARCODES_UNIT_COUNT>2</BARCODES_UNIT_COUNT>"));
}

// Units whose barcode goes out with no block (an empty barcode) are passed over, so the
// units of the later items still meet their records.
TEST_F(Download, UnitsWithoutABarcodeBlockHoldUpNothing) {
    // Item 0001 has just an empty barcode, so no barcode record goes out and its unit has no block
    // to go into. A merge that waited for that record would not get to the unit of 0002. The
    // skipped unit still counts in units=2.
    sql(QString::fromUtf8(
        "insert into UNITS(IDN, CODE, NM, SNM) values ('U1', 1, 'штука', 'шт');"
        "insert into GOODS(IDN, NAME, TTYPE) values ('0001', 'Молоко', 0), ('0002', 'Хлеб', 0);"
        "insert into BARCODES(IDN, BARCODE, RATE) values ('0001', '', 1), ('0002', '4600003', 1);"
        "insert into BARCODES_UNIT(IDN, BARCODE, IDN_UNITS, RATE) values ('0001', '', 'U1', 1), ('0002', '4600003', 'U1', 1)"));
    EXPECT_EQ(Briefs(exchange("GOODS_357")),
              QStringList({"ZELDAR", "<COUNT>2</COUNT>", "goods 0001 units=2", "<BEGIN_BARCODES_FOR_GOODS_GOODS_357>",
                           "<END_BARCODES_FOR_GOODS_GOODS_357>", "<BEGIN_LIFE_FOR_GOODS_GOODS_357>",
                           "<END_LIFE_FOR_GOODS_GOODS_357>", "goods 0002 units=2", "<BEGIN_BARCODES_FOR_GOODS_GOODS_357>",
                           "<IDN>0002</IDN><BARCODE>4600003</BARCODE><UNIT></UNIT><OPT_UNIT></OPT_UNIT><RATE>1</RATE>",
                           "<BEGIN_BARCODES_UNIT_FOR_GOODS_GOODS_357>",
                           QString::fromUtf8("<IDN>0002</IDN><BARCODE>4600003</BARCODE><IDN_UNITS>U1</IDN_UNITS><IDN_UNITS_OPT></IDN_UNITS_OPT>"
                                             "<RATE>1</RATE><NM>штука</NM><SNM>шт</SNM><CODE>1</CODE><IDN_GOODS>0002</IDN_GOODS>"),
                           "<END_BARCODES_UNIT_FOR_GOODS_GOODS_357>", "<END_BARCODES_FOR_GOODS_GOODS_357>",
                           "<BEGIN_LIFE_FOR_GOODS_GOODS_357>", "<END_LIFE_FOR_GOODS_GOODS_357>"}));
}

// TTYPE splits the same rows: the three items with 0 come with GOODS, P001 with 1 comes with
// PACK_357, and neither count includes the other kind.
TEST_F(Download, BareGoodsAndPacks) {
    goodsCatalogue();
    // Without a device suffix: unit count 0, barcode blocks only.
    EXPECT_EQ(Briefs(exchange("GOODS")),
              QStringList({"ZELDAR", "<COUNT>3</COUNT>", "goods 0001 units=0", "<BEGIN_BARCODES_FOR_GOODS_GOODS>", kBarcode1,
                           kBarcode2, "<END_BARCODES_FOR_GOODS_GOODS>", "goods 0002 units=0",
                           "<BEGIN_BARCODES_FOR_GOODS_GOODS>", kBarcode3, "<END_BARCODES_FOR_GOODS_GOODS>",
                           "goods 0003 units=0", "<BEGIN_BARCODES_FOR_GOODS_GOODS>", "<END_BARCODES_FOR_GOODS_GOODS>"}));
    // Packs: their own barcodes, no units of goods, and always an empty shelf-life block.
    EXPECT_EQ(Briefs(exchange("PACK_357")),
              QStringList({"ZELDAR", "<COUNT>1</COUNT>", "goods P001 units=0", "<BEGIN_BARCODES_FOR_GOODS_PACK_357>",
                           QString::fromUtf8("<IDN>P001</IDN><BARCODE>9900001</BARCODE><UNIT>шт</UNIT><OPT_UNIT></OPT_UNIT><RATE>1</RATE>"),
                           "<END_BARCODES_FOR_GOODS_PACK_357>", "<BEGIN_LIFE_FOR_GOODS_PACK_357>",
                           "<END_LIFE_FOR_GOODS_PACK_357>"}));
}

// With wardef = 1 the list is drawn from GOODS_WAREHOUSE for the warehouse of the asking device.
// Device 357 leads through DEV to W1, which has a row for 0002 alone, so one record is expected
// although three items exist.
TEST_F(Download, GoodsOfTheDeviceWarehouse) {
    goodsCatalogue();
    settings("wardef = 1");
    // The rows differ from the plain ones: 0002 costs 20 in GOODS but 19.99 in W1, and has no user
    // or date of its own, so a value taken from the wrong table shows at once.
    sql(QString::fromUtf8(
        "insert into WAREHOUSE(IDN, TTYPE, CODE, NM) values ('W1', 1, 1, 'Магазин'), ('W9', 1, 9, 'Пустой');"
        "insert into DEV(IDN, PRF, IDN_WAREHOUSE) values ('357', 'ТДАА', 'W1'), ('358', 'ТДАБ', 'W9');"
        "insert into GOODS_WAREHOUSE(IDN_GOODS, IDN_WAREHOUSE, PRICE, BALANCE, DISCNT_NM, DISCNT_DATE_B, last_count)"
        " values ('0002', 'W1', 19.99, 4, 'Акция', '2024-04-01 00:00:00', 2.5);"
        "insert into GOODS_WAREHOUSE_RISK(IDN_GOODS, IDN_WAREHOUSE) values ('0002', 'W1');"
        "insert into GOODS_SHELF_LIFE(IDN_WAREHOUSE, IDN_GOODS, LAST_DATE, IDN_USER) values ('W1', '0002', '2024-05-01 00:00:00', 'S1');"
        "insert into GOODS_LIFE(IDN, IDN_GOODS, DISCNT_PRCNT, CNT_DD) values ('L2', '0002', 15, 1)"));
    const QStringList reply = exchange("GOODS_357");
    // units=1 leaves out the unit of 0001, which is not in this reply. The assertion stops the
    // test when the record is not where the checks below look for it.
    ASSERT_EQ(Briefs(reply).mid(0, 3), QStringList({"ZELDAR", "<COUNT>1</COUNT>", "goods 0002 units=1"}));
    const QString record = reply.value(2);
    // Price, balance, discount and last count come from GOODS_WAREHOUSE, and RISK is 1 because a
    // GOODS_WAREHOUSE_RISK row exists. LAST_DATE and IDN_USER come from GOODS_SHELF_LIFE, with S1
    // turned into the name. OPT_PRICE is not set in the row and goes out as 0.
    for (const auto& [tag, value] : std::vector<std::pair<const char*, const char*>>{
             {"PRICE", "19,99"}, {"BALANCE", "4"}, {"RISK", "1"}, {"IDN_WAREHOUSE", "W1"}, {"DISCNT_NM", "Акция"},
             {"DISCNT_DATE_B", "01.04.2024"}, {"LAST_COUNT", "2,5"}, {"LAST_DATE", "01.05.2024"}, {"IDN_USER", "Иванов"},
             {"OPT_PRICE", "0"}})
        EXPECT_EQ(TagValue(record, tag), QString::fromUtf8(value)) << tag;
    EXPECT_TRUE(reply.contains("<IDN>L2</IDN><IDN_GOODS>0002</IDN_GOODS><DISCNT_PRCNT>15</DISCNT_PRCNT><CNT_DD>1</CNT_DD>"));
    // A warehouse without goods rows: the count and nothing else.
    EXPECT_EQ(exchange("GOODS_358"), QStringList({"ZELDAR", "<COUNT>0</COUNT>"}));
}

TEST_F(Download, DependentFailuresAreAnsweredInlineAndTheReplyGoesOn) {
    goodsCatalogue();
    // L3 is the rule that will fail, and L4, on the item after it, shows what happens to the rest
    // of that result.
    sql("insert into GOODS_LIFE(IDN, IDN_GOODS, DISCNT_PRCNT, CNT_DD) values ('L3', '0002', 5, 1), ('L4', '0003', 5, 1)");
    {
        // While this object lives, reading DISCNT_PRCNT of the rule for 0002 fails. The second
        // block depends on its scope having ended, since L4 is expected there again.
        const FailingColumn life(*this, "GOODS_LIFE", "DISCNT_PRCNT", "IDN_GOODS = '0002'");
        const QStringList reply = Briefs(exchange("GOODS_357"));
        EXPECT_EQ(reply.count("<ERR_LIFE_FOR_GOODS_GOODS_357>"), 1) << zldr::test::text(reply);
        // Every record and barcode still goes out; after the failure the rules are finished.
        for (const QString& expected : {QString("goods 0001 units=2"), kBarcode1, kBarcode2, QString("goods 0002 units=2"),
                                        kBarcode3, QString("goods 0003 units=2")})
            EXPECT_TRUE(reply.contains(expected)) << expected.toStdString() << zldr::test::text(reply);
        const qsizetype failed = reply.indexOf("<ERR_LIFE_FOR_GOODS_GOODS_357>");
        // L4 itself could be read, but the whole rules result is given up after the failure, so no
        // rule record may follow the error line. <CNT_DD> marks such records.
        for (qsizetype i = failed; i < reply.size(); ++i) EXPECT_FALSE(reply[i].contains("<CNT_DD>")) << reply[i].toStdString();
        EXPECT_EQ(reply.last(), "<END_LIFE_FOR_GOODS_GOODS_357>");
    }
    {
        const FailingColumn barcodes(*this, "BARCODES", "UNIT", "BARCODE = '4600003'");
        const QStringList reply = Briefs(exchange("GOODS_357"));
        EXPECT_EQ(reply.count("<ERR_BARCODES_FOR_GOODS_GOODS_357>"), 1) << zldr::test::text(reply);
        // Later items get empty barcode blocks; their shelf-life blocks are not affected.
        EXPECT_EQ(reply.mid(reply.indexOf("goods 0003 units=2")),
                  QStringList({"goods 0003 units=2", "<BEGIN_BARCODES_FOR_GOODS_GOODS_357>", "<END_BARCODES_FOR_GOODS_GOODS_357>",
                               "<BEGIN_LIFE_FOR_GOODS_GOODS_357>",
                               "<IDN>L4</IDN><IDN_GOODS>0003</IDN_GOODS><DISCNT_PRCNT>5</DISCNT_PRCNT><CNT_DD>1</CNT_DD>",
                               "<END_LIFE_FOR_GOODS_GOODS_357>"}));
    }
    // The log gets the message in its tags, then \r, 21 spaces and the start of the failed
    // statement. This entry comes from the first of the two requests.
    EXPECT_TRUE(server_->logText().contains("<ERR_LIFE_FOR_GOODS_GOODS_357>integer overflow</ERR_LIFE_FOR_GOODS_GOODS_357>\r" +
                                            QString(21, ' ') + "select gl.IDN"));
}

TEST_F(Download, PlainCatalogues) {
    // The DOC_DSCRN rows are numbered 1 to 3 on insert and expected as 3, 2, 1: приход/а,
    // ПРИХОД/Б, расход/б. By code point ПРИХОД would come first, as capitals precede small
    // letters, so the sort must fold Cyrillic case.
    sql(QString::fromUtf8(
        "insert into DOC_DSCRN(DOC_TYPE, IDN_PARAM, NM) values ('расход', 1, 'б'), ('ПРИХОД', 2, 'Б'), ('приход', 1, 'а');"
        "insert into GOODS(IDN, NAME, TTYPE) values ('0001', 'Молоко', 0), ('P001', 'Паллета', 1);"
        "insert into BARCODES(IDN, BARCODE) values ('0001', '4600001'), ('P001', '9900001'), ('0001', '');"
        "insert into GOODS_LIFE(IDN, IDN_GOODS, DISCNT_PRCNT, CNT_DD) values ('L2', '0001', 0, 0), ('L1', '0001', 10, 3)"));
    EXPECT_EQ(exchange("UNITS_1"), QStringList({"ZELDAR", "<COUNT>0</COUNT>"}));
    // Upper-cased type, then upper-cased name.
    EXPECT_EQ(exchange("DOC_DSCRN_1"),
              QStringList({"ZELDAR", "<COUNT>3</COUNT>",
                           QString::fromUtf8("<IDN>3</IDN><DOC_TYPE>приход</DOC_TYPE><IDN_PARAM>1</IDN_PARAM><NM>а</NM>"),
                           QString::fromUtf8("<IDN>2</IDN><DOC_TYPE>ПРИХОД</DOC_TYPE><IDN_PARAM>2</IDN_PARAM><NM>Б</NM>"),
                           QString::fromUtf8("<IDN>1</IDN><DOC_TYPE>расход</DOC_TYPE><IDN_PARAM>1</IDN_PARAM><NM>б</NM>")}));
    // The zero rule L2 is sent here, unlike in the shelf-life block of GOODS_357. It was inserted
    // first but comes after L1.
    EXPECT_EQ(exchange("LIFE_GOODS_1"),
              QStringList({"ZELDAR", "<COUNT>2</COUNT>",
                           "<IDN>L1</IDN><IDN_GOODS>0001</IDN_GOODS><IDN_GOODS_GROUP></IDN_GOODS_GROUP><DISCNT_PRCNT>10</DISCNT_PRCNT><CNT_DD>3</CNT_DD>",
                           "<IDN>L2</IDN><IDN_GOODS>0001</IDN_GOODS><IDN_GOODS_GROUP></IDN_GOODS_GROUP><DISCNT_PRCNT>0</DISCNT_PRCNT><CNT_DD>0</CNT_DD>"}));
    // The count takes every row with a goods key; the records only goods' non-empty barcodes.
    EXPECT_EQ(exchange("BARCODES"),
              QStringList({"ZELDAR", "<COUNT>3</COUNT>",
                           "<IDN>0001</IDN><BARCODE>4600001</BARCODE><UNIT></UNIT><OPT_UNIT></OPT_UNIT><RATE>1</RATE>"}));
}

TEST_F(Download, StaffOfTheWarehouseOrOfNone) {
    // S1 works in two warehouses, S2 in none and S3 in W2 only, while device 357 stands in W1. The
    // small б of борисов tests the sort: by code point it would come last, but it belongs between
    // А and В.
    sql(QString::fromUtf8(
        "insert into WAREHOUSE(IDN, TTYPE, CODE, NM) values ('W1', 1, 1, 'Магазин'), ('W2', 1, 2, 'Склад');"
        "insert into PERSONAL(IDN, CODE, NAME) values ('S1', '1', 'борисов'), ('S2', '2', 'Алексеев'), ('S3', '3', 'Волков');"
        "insert into PERSONAL_WAREHOUSE(IDN_PERSONAL, IDN_WAREHOUSE, barcode) values ('S1', 'W1', 'B1'), ('S1', 'W2', 'B2'),"
        " ('S3', 'W2', 'B3');"
        "insert into DEV(IDN, PRF, IDN_WAREHOUSE) values ('357', 'ТДАА', 'W1')"));
    // Without a device each person comes once with the warehouse fields empty; a plain join to
    // PERSONAL_WAREHOUSE would send S1 twice.
    EXPECT_EQ(exchange("PERSONAL"),
              QStringList({"ZELDAR", "<COUNT>3</COUNT>",
                           QString::fromUtf8("<IDN>S2</IDN><CODE>2</CODE><NAME>Алексеев</NAME><IDN_WAREHOUSE></IDN_WAREHOUSE><BARCODE></BARCODE><NM_WAREHOUSE></NM_WAREHOUSE>"),
                           QString::fromUtf8("<IDN>S1</IDN><CODE>1</CODE><NAME>борисов</NAME><IDN_WAREHOUSE></IDN_WAREHOUSE><BARCODE></BARCODE><NM_WAREHOUSE></NM_WAREHOUSE>"),
                           QString::fromUtf8("<IDN>S3</IDN><CODE>3</CODE><NAME>Волков</NAME><IDN_WAREHOUSE></IDN_WAREHOUSE><BARCODE></BARCODE><NM_WAREHOUSE></NM_WAREHOUSE>")}));
    settings("wardef = 1");
    // S1 comes with B1 of W1, not B2 of W2. S2, tied to no warehouse, is kept with empty fields,
    // and S3, tied to W2 alone, is left out.
    EXPECT_EQ(exchange("PERSONAL_357"),
              QStringList({"ZELDAR", "<COUNT>2</COUNT>",
                           QString::fromUtf8("<IDN>S2</IDN><CODE>2</CODE><NAME>Алексеев</NAME><IDN_WAREHOUSE></IDN_WAREHOUSE><BARCODE></BARCODE><NM_WAREHOUSE></NM_WAREHOUSE>"),
                           QString::fromUtf8("<IDN>S1</IDN><CODE>1</CODE><NAME>борисов</NAME><IDN_WAREHOUSE>W1</IDN_WAREHOUSE><BARCODE>B1</BARCODE><NM_WAREHOUSE>Магазин</NM_WAREHOUSE>")}));
}

// Both trees are walked from the rows without a parent, so rows in a cycle are not reached. COUNT
// is a separate figure and can exceed the number of records, so a reader cannot take it as the end
// of the list.
TEST_F(Download, TreesFromTheirRootsWithTheirOwnBlocks) {
    // Children are inserted ahead of their parents, so the order W1, W2, W3 has to come from the
    // walk. Cell K4 and rule L3 hang on rows in a cycle: they must not turn up, nor hold back the
    // blocks of the rows that are sent.
    sql(QString::fromUtf8(
        "insert into WAREHOUSE(IDN, IDN_PARENT, TTYPE, CODE, NM) values ('W3', 'W2', 1, 3, 'Отдел'), ('W1', null, 1, 1, 'Склад'),"
        " ('W2', 'W1', 1, 2, 'Магазин'), ('X1', 'X2', 1, 4, 'Круг'), ('X2', 'X1', 1, 5, 'Круг');"
        "insert into WAREHOUSE_CELLS(IDN, CODE, NM, IDN_WAREHOUSE) values ('K2', 2, 'A-2', 'W1'), ('K1', 1, 'A-1', 'W3'),"
        " ('K3', 3, 'A-3', 'W1'), ('K4', 4, 'Z', 'X1');"
        "insert into GOODS_GROUP(IDN, IDN_PARENT, NAME, ARTICUL) values ('G2', 'G1', 'Молоко', 'A2'), ('G1', null, 'Молочка', 'A1'),"
        " ('D', null, '-', 'A0'), ('C1', 'C2', 'Круг', 'A3'), ('C2', 'C1', 'Круг', 'A4'), ('S', 'S', 'Сам', 'A5');"
        "insert into GOODS_LIFE(IDN, IDN_GOODS_GROUP, DISCNT_PRCNT, CNT_DD) values ('L2', 'G2', 30, 1), ('L1', 'G2', 10, 5),"
        " ('L3', 'C1', 5, 5)"));
    // Five warehouses are counted but three sent, as X1 and X2 form a cycle. For groups the six
    // rows less D, named "-", also make 5, while the records are D, G1 and G2.
    const QString cellsBegin = "<BEGIN_CELLS_FOR_WAREHOUSE_WAREHOUSE_1>", cellsEnd = "<END_CELLS_FOR_WAREHOUSE_WAREHOUSE_1>";
    // Warehouses under no root (the cycle) stay out; each warehouse meets its own cells.
    EXPECT_EQ(exchange("WAREHOUSE_1"),
              QStringList({"ZELDAR", "<COUNT>5</COUNT>",
                           QString::fromUtf8("<IDN>W1</IDN><NM>Склад</NM><CODE>1</CODE><TTYPE>1</TTYPE><IDN_PARENT></IDN_PARENT>"),
                           cellsBegin, "<IDN>K2</IDN><NM>A-2</NM><CODE>2</CODE><IDN_WAREHOUSE>W1</IDN_WAREHOUSE>",
                           "<IDN>K3</IDN><NM>A-3</NM><CODE>3</CODE><IDN_WAREHOUSE>W1</IDN_WAREHOUSE>", cellsEnd,
                           QString::fromUtf8("<IDN>W2</IDN><NM>Магазин</NM><CODE>2</CODE><TTYPE>1</TTYPE><IDN_PARENT>W1</IDN_PARENT>"),
                           cellsBegin, cellsEnd,
                           QString::fromUtf8("<IDN>W3</IDN><NM>Отдел</NM><CODE>3</CODE><TTYPE>1</TTYPE><IDN_PARENT>W2</IDN_PARENT>"),
                           cellsBegin, "<IDN>K1</IDN><NM>A-1</NM><CODE>1</CODE><IDN_WAREHOUSE>W3</IDN_WAREHOUSE>", cellsEnd}));
    // Groups: level by level; the count leaves out "-" names, the list leaves out cycles.
    EXPECT_EQ(exchange("GOODS_GROUP_1"),
              QStringList({"ZELDAR", "<COUNT>5</COUNT>", "<IDN>D</IDN><ARTICUL>A0</ARTICUL><IDN_PARENT></IDN_PARENT><NAME>-</NAME>",
                           "<BEGIN_LIFE_FOR_GOODS_GROUP>", "<END_LIFE_FOR_GOODS_GROUP>",
                           QString::fromUtf8("<IDN>G1</IDN><ARTICUL>A1</ARTICUL><IDN_PARENT></IDN_PARENT><NAME>Молочка</NAME>"),
                           "<BEGIN_LIFE_FOR_GOODS_GROUP>", "<END_LIFE_FOR_GOODS_GROUP>",
                           QString::fromUtf8("<IDN>G2</IDN><ARTICUL>A2</ARTICUL><IDN_PARENT>G1</IDN_PARENT><NAME>Молоко</NAME>"),
                           "<BEGIN_LIFE_FOR_GOODS_GROUP>",
                           "<IDN>L1</IDN><IDN_GOODS_GROUP>G2</IDN_GOODS_GROUP><DISCNT_PRCNT>10</DISCNT_PRCNT><CNT_DD>5</CNT_DD>",
                           "<IDN>L2</IDN><IDN_GOODS_GROUP>G2</IDN_GOODS_GROUP><DISCNT_PRCNT>30</DISCNT_PRCNT><CNT_DD>1</CNT_DD>",
                           "<END_LIFE_FOR_GOODS_GROUP>"}));
}

TEST_F(Download, CounterpartiesWithTheirReturnableGoods) {
    // E2 and the goods of E1 are inserted in reverse, so the expected order is not that of
    // storage. The nulls of E2 go out as an empty address and as 0 for CAN_RETURN.
    sql(QString::fromUtf8(
        "insert into WAREHOUSE(IDN, TTYPE, CODE, NM) values ('W1', 1, 1, 'Магазин'), ('W2', 1, 2, 'Склад');"
        "insert into GOODS(IDN, NAME) values ('0001', 'Молоко'), ('0002', 'Хлеб');"
        "insert into ENT(IDN, CODE, NM, EDRPOUINN, ADDRESS, CAN_RETURN) values ('E2', 2, 'Покупатель', '456', null, null),"
        " ('E1', 1, 'Поставщик', '123', 'ул. Ленина, 1', 1);"
        "insert into GOODS_ENT_RETURN(IDN_GOODS, IDN_ENT, IDN_WAREHOUSE) values ('0002', 'E1', 'W1'), ('0001', 'E1', 'W1'),"
        " ('0001', 'E2', 'W2');"
        "insert into ENT_WAREHOUSE_RETURN(IDN_ENT, IDN_WAREHOUSE) values ('E2', 'W1')"));
    const QString e1 = QString::fromUtf8(
        "<IDN>E1</IDN><NM>Поставщик</NM><SNM></SNM><EDRPOUINN>123</EDRPOUINN><CODE>1</CODE><ADDRESS>ул. Ленина, 1</ADDRESS>"
        "<NM_BANK></NM_BANK><MFO_BANK></MFO_BANK><SETL_ACC_BANK></SETL_ACC_BANK><CAN_RETURN>1</CAN_RETURN>"
        "<GOODS_ENT_WAREHOUSE_RETURN>1</GOODS_ENT_WAREHOUSE_RETURN>");
    const QString e2 = QString::fromUtf8(
        "<IDN>E2</IDN><NM>Покупатель</NM><SNM></SNM><EDRPOUINN>456</EDRPOUINN><CODE>2</CODE><ADDRESS></ADDRESS>"
        "<NM_BANK></NM_BANK><MFO_BANK></MFO_BANK><SETL_ACC_BANK></SETL_ACC_BANK><CAN_RETURN>0</CAN_RETURN>"
        "<GOODS_ENT_WAREHOUSE_RETURN>1</GOODS_ENT_WAREHOUSE_RETURN>");
    EXPECT_EQ(exchange("ENT_357"), QStringList({"ZELDAR", "<COUNT>2</COUNT>", e1, e2}));
    // The W1 at the end of the command brings the return blocks and picks their rows. E2 has goods
    // listed for W2 only, which do not count; its entry for W1 is in ENT_WAREHOUSE_RETURN, which
    // names no goods, and gives one record with the literal text IDN_GOODS in the goods field.
    EXPECT_EQ(exchange("ENT_357_W1"),
              QStringList({"ZELDAR", "<COUNT>2</COUNT>", e1, "<BEGIN_GOODS_ENT_WAREHOUSE_RETURN>",
                           "<IDN_GOODS>0001</IDN_GOODS><IDN_ENT>E1</IDN_ENT>", "<IDN_GOODS>0002</IDN_GOODS><IDN_ENT>E1</IDN_ENT>",
                           "<END_GOODS_ENT_WAREHOUSE_RETURN>", e2, "<BEGIN_GOODS_ENT_WAREHOUSE_RETURN>",
                           "<IDN_GOODS>IDN_GOODS</IDN_GOODS><IDN_ENT>E2</IDN_ENT>", "<END_GOODS_ENT_WAREHOUSE_RETURN>"}));
}

// ---- documents

class Documents : public Download {
protected:
    // Each document test starts with the goods catalogue, warehouses W1 and W2, two counterparties
    // and device 357 in W2.
    void SetUp() override {
        Download::SetUp();
        goodsCatalogue();
        sql(QString::fromUtf8(
            "insert into WAREHOUSE(IDN, TTYPE, CODE, NM) values ('W1', 1, 1, 'Склад'), ('W2', 1, 2, 'Магазин');"
            "insert into WAREHOUSE_CELLS(IDN, CODE, NM, IDN_WAREHOUSE) values ('K1', 1, 'A-1', 'W2');"
            "insert into ENT(IDN, CODE, NM, EDRPOUINN, ADDRESS) values ('E1', 1, 'Поставщик', '123', 'ул. Ленина, 1'),"
            " ('E2', 2, 'Покупатель', '456', null);"
            "insert into DEV(IDN, PRF, IDN_WAREHOUSE) values ('357', 'ТДАА', 'W2')"));
    }
    // When extra is not empty it replaces the six values from WAREHOUSE_OUT to ADDRESS. It goes
    // into the statement as it stands, so texts in it need their own quotes and null is written
    // bare. The default is a document from W1 and E1 to W2 and E2 with no trade point or address.
    void document(const char* type, const char* date, const char* number, const char* status, const char* extra = "") {
        sql(QString::fromUtf8("insert into DOC_HEADER(TYPE, DATE, NUMBER, STATUS, WAREHOUSE_OUT, WAREHOUSE_IN, ENT_OUT, ENT_IN, "
                              "TRADEPOINT, ADDRESS) values ('%1', '%2', '%3', '%4', %5)")
                .arg(QString::fromUtf8(type), date, number, QString::fromUtf8(status),
                     *extra ? QString::fromUtf8(extra) : QStringLiteral("'W1', 'W2', 'E1', 'E2', null, null")));
    }
    // Type, date and number together tie a line to its header, so both calls need matching values.
    // A line that is off in one of them is stored but left out of the document, as N3 shows below.
    void line(const char* type, const char* date, const char* number, int linenum, const char* goods) {
        sql(QString::fromUtf8("insert into DOC_LINE(TYPE, DATE, NUMBER, LINENUM, IDN, COUNT_PLAN) values ('%1', '%2', '%3', %4, '%5', 1)")
                .arg(QString::fromUtf8(type), date, number)
                .arg(linenum)
                .arg(goods));
    }
};

// Follows what the server remembers within one reply: goods, groups and barcodes already sent are
// not repeated in later bundles. A bundle goes out at the first line whose goods are new and
// covers the whole document, so the other lines get empty goods blocks.
TEST_F(Documents, BundlesSendEachGoodsGroupAndBarcodeOnce) {
    document("ПРИХОД", "2024-03-05 14:07:09", "N1", "НОВЫЙ");
    line("ПРИХОД", "2024-03-05 14:07:09", "N1", 1, "0001");
    line("ПРИХОД", "2024-03-05 14:07:09", "N1", 2, "0002");
    // The type in small letters and the status надоработку must still select this document. Its
    // lines are added as 2, 1 and expected as 1, 2.
    document("приход", "2024-03-06 10:00:00", "N2", "надоработку");
    line("приход", "2024-03-06 10:00:00", "N2", 2, "0001");
    line("приход", "2024-03-06 10:00:00", "N2", 1, "0003");
    // Lines a second off the header's time belong to no document.
    document("ПРИХОД", "2024-03-07 09:00:00", "N3", "НОВЫЙ");
    line("ПРИХОД", "2024-03-07 09:00:01", "N3", 1, "0001");
    // Neither this document nor the next is in the count of 3: N4 has the status ЗАВЕРШЕН and N5
    // is not a receipt.
    document("ПРИХОД", "2024-03-04 09:00:00", "N4", "ЗАВЕРШЕН");
    document("РАСХОД", "2024-03-04 09:00:00", "N5", "НОВЫЙ");

    const QString c = "NEW_DOC_HEADER_IN_357";
    const QString lines = "<BEGIN_DOC_LINE_" + c + ">", linesEnd = "<END_DOC_LINE_" + c + ">";
    const QString goods = "<BEGIN_DOC_LINE_GOODS_" + c + ">", goodsEnd = "<END_DOC_LINE_GOODS_" + c + ">";
    // Takes the place of a bundle row that went out before. In N2 that is item 0001, then its
    // groups G1, G2 and G3 and its barcodes 4600001 and 4600002: one such line ahead of P1 0003
    // and five after it. Item 0003 has no group or barcode to add.
    const QString null = "<NULL-NULL-NULL>";
    const QStringList reply = exchange(c);
    EXPECT_EQ(Briefs(reply),
              QStringList({"ZELDAR", "<COUNT>3</COUNT>",
                           "doc N1", lines, "line N1/1", goods, "P1 0001", "P1 0002", "P2 C1", "P2 C2", "P2 G1", "P2 G2",
                           "P2 G3", "P3 4600001", "P3 4600002", "P3 4600003", goodsEnd, "line N1/2", goods, goodsEnd, linesEnd,
                           // The bundle of the second document at its first line with goods not sent yet.
                           "doc N2", lines, "line N2/1", goods, null, "P1 0003", null, null, null, null, null, goodsEnd,
                           "line N2/2", goods, goodsEnd, linesEnd,
                           "doc N3", lines, linesEnd}));
    const QString header = reply.value(2);
    EXPECT_EQ(TagValue(header, "DATE"), "05.03.2024 14:07:09");
    // No address of its own: the sending counterparty's.
    EXPECT_EQ(TagValue(header, "ADDRESS"), QString::fromUtf8("ул. Ленина, 1"));
    EXPECT_TRUE(header.startsWith(QString::fromUtf8("<TYPE>ПРИХОД</TYPE><DATE>")));
    EXPECT_TRUE(header.endsWith("<NEW_GOODS>1</NEW_GOODS><PACK>0</PACK><NUM_PACK>0</NUM_PACK><ADDRESS>" +
                                QString::fromUtf8("ул. Ленина, 1") +
                                "</ADDRESS><AUTHOR></AUTHOR><KIND_DELIVERY></KIND_DELIVERY><DISPOSITION_DOC></DISPOSITION_DOC>"
                                "<PRITY></PRITY><ENT_NM_OUT></ENT_NM_OUT><ENT_NM_IN></ENT_NM_IN><DSCRN_PARAM></DSCRN_PARAM>"
                                "<IDN_GOODS_GROUP></IDN_GOODS_GROUP>"))
        << header.toStdString();
    // The bundle's goods row: the values of the device warehouse, the unit count always.
    EXPECT_EQ(TagValue(reply.value(6), "BARCODES_UNIT_COUNT"), "1");
    // Item 0001 costs 12.5 in GOODS, but this test stores nothing for it in GOODS_WAREHOUSE, so 0
    // is sent.
    EXPECT_EQ(TagValue(reply.value(6), "PRICE"), "0");
    EXPECT_EQ(TagValue(reply.value(11), "IDN_PARENT"), "G1");  // P2 G2
}

// Orders differ from receipts: each line brings its goods, barcodes and units again, even when the
// line before had the same item. The group chain is the exception. The same data are then asked
// for under interface 777 and without the device suffix.
TEST_F(Documents, LineKindsCarryGoodsBarcodesAndUnitsOnEachLine) {
    document("ЗАКАЗ", "2024-03-07 00:00:00", "Z1", "НОВЫЙ");
    line("ЗАКАЗ", "2024-03-07 00:00:00", "Z1", 1, "0001");
    line("ЗАКАЗ", "2024-03-07 00:00:00", "Z1", 2, "0001");
    line("ЗАКАЗ", "2024-03-07 00:00:00", "Z1", 3, "0003");
    const QString c = "NEW_DOC_HEADER_ORDER_357";
    // Gives the opening and closing tags as a pair: [0] and [1] go around content, and the whole
    // list stands for an empty block. name has to end in an underscore, as the command follows it
    // directly.
    auto block = [&](const char* name) {
        return QStringList({QString("<BEGIN_%1%2>").arg(name, c), QString("<END_%1%2>").arg(name, c)});
    };
    const QStringList chain = {"<BEGIN_GROUP_FOR_GOODS>",
                               QString::fromUtf8("<IDN>G3</IDN><ARTICUL>A3</ARTICUL><IDN_PARENT>G2</IDN_PARENT><NAME>Пастеризованное</NAME>"),
                               QString::fromUtf8("<IDN>G2</IDN><ARTICUL>A2</ARTICUL><IDN_PARENT>G1</IDN_PARENT><NAME>Молоко</NAME>"),
                               QString::fromUtf8("<IDN>G1</IDN><ARTICUL>A1</ARTICUL><IDN_PARENT></IDN_PARENT><NAME>Молочка</NAME>"),
                               "<END_GROUP_FOR_GOODS>"};
    const QString unit = QString::fromUtf8(
        "<IDN>0001</IDN><BARCODE>4600002</BARCODE><IDN_UNITS>U6</IDN_UNITS><IDN_UNITS_OPT></IDN_UNITS_OPT><RATE>6</RATE>"
        "<NM>упаковка</NM><SNM>уп</SNM><CODE>6</CODE>");
    const QStringList emptyLife = {"<BEGIN_LIFE_FOR_GOODS>", "<END_LIFE_FOR_GOODS>"};
    const QStringList emptyGroup = {"<BEGIN_GROUP_FOR_GOODS>", "<END_GROUP_FOR_GOODS>"};
    // Here units counts the units of the line's own item, 1 for 0001 and 0 for 0003, not a total
    // for the reply. The shelf-life block is empty although 0001 has rules, as those come under
    // interface 777.
    const QStringList goods1 = QStringList{block("DOC_LINE_GOODS_")[0], "goods 0001 units=1"} + emptyLife;
    const QStringList barcodes1 = QStringList{block("DOC_LINE_BARCODES_")[0], kBarcode1, kBarcode2, block("DOC_LINE_BARCODES_")[1],
                                              block("DOC_LINE_BARCODES_UNIT_")[0], unit, block("DOC_LINE_BARCODES_UNIT_")[1]};
    const QStringList reply = exchange(c);
    // Z1/2 differs from Z1/1 in the group block alone, which is now empty. Z1/3 has an empty
    // barcode block and no unit block at all, so a reader cannot count on the latter being there.
    const QStringList expected =
        QStringList({"ZELDAR", "<COUNT>1</COUNT>", "doc Z1", block("DOC_LINE_")[0], "line Z1/1"}) + goods1 + chain +
        QStringList{block("DOC_LINE_GOODS_")[1]} + barcodes1 + QStringList{"line Z1/2"} + goods1 + emptyGroup +
        QStringList{block("DOC_LINE_GOODS_")[1]} + barcodes1 +
        QStringList{"line Z1/3", block("DOC_LINE_GOODS_")[0], "goods 0003 units=0"} + emptyLife + emptyGroup +
        QStringList{block("DOC_LINE_GOODS_")[1]} + block("DOC_LINE_BARCODES_") + QStringList{block("DOC_LINE_")[1]};
    // The group chain goes out once per reply; the unit block only for lines whose goods have units.
    EXPECT_EQ(Briefs(reply), expected);
    // The lower-case date column of the header goes out in the regional form.
    EXPECT_EQ(TagValue(reply.value(2), "DATE"), "07.03.2024");
    EXPECT_EQ(TagValue(reply.value(4), "DATE"), "07.03.2024 00:00:00");

    // Interface 777: shelf-life rules per line, no units anywhere; the bare kind name
    // gets neither rules nor groups.
    settings("iface = 777");
    const QStringList with777 = Briefs(exchange(c));
    EXPECT_TRUE(with777.contains("goods 0001 units=0"));
    EXPECT_FALSE(with777.contains(block("DOC_LINE_BARCODES_UNIT_")[0]));
    // Both rules of the item are in this block, even L0 with zero percent, which GOODS_357 leaves
    // out. The group rule LG is not.
    EXPECT_EQ(with777.mid(with777.indexOf("goods 0001 units=0") + 1, 4),
              QStringList({"<BEGIN_LIFE_FOR_GOODS>",
                           "<IDN>L0</IDN><IDN_GOODS>0001</IDN_GOODS><IDN_GOODS_GROUP></IDN_GOODS_GROUP><DISCNT_PRCNT>0</DISCNT_PRCNT><CNT_DD>5</CNT_DD>",
                           "<IDN>L1</IDN><IDN_GOODS>0001</IDN_GOODS><IDN_GOODS_GROUP></IDN_GOODS_GROUP><DISCNT_PRCNT>10</DISCNT_PRCNT><CNT_DD>3</CNT_DD>",
                           "<END_LIFE_FOR_GOODS>"}));
    // iface is still 777 for this request, so the missing rules are due to the bare name.
    const QStringList bare = Briefs(exchange("NEW_DOC_HEADER_ORDER"));
    EXPECT_EQ(bare.mid(bare.indexOf("goods 0001 units=0") + 1, 4), emptyLife + emptyGroup);
}

// A command may start with four digits. In the cases with a 1 among them the server asks
// PREPARE_TRADEPOINT, and the answer can narrow the list of receipts. With no digits or with 0000
// there is no question and no filter.
TEST_F(Documents, TradePointAnswerSelectsTheReceipts) {
    // Trade points are compared trimmed and without regard to case, so точка 1 finds ' Точка 1 '.
    // The blank one of T0 counts as none, which is what NOTRADEPOINTNO selects.
    document("ПРИХОД", "2024-03-05 10:00:00", "T1", "НОВЫЙ", "'W1', 'W2', 'E1', null, ' Точка 1 ', null");
    document("ПРИХОД", "2024-03-05 11:00:00", "T2", "НОВЫЙ", "'W1', 'W2', 'E1', null, 'Точка 2', null");
    document("ПРИХОД", "2024-03-05 12:00:00", "T0", "НОВЫЙ", "'W1', 'W2', 'E1', null, '  ', null");
    // With 1000 the ADDRESSIN value decides and ADDRESSOUT is passed over. The 1100 case has
    // NOTRADEPOINTNO in ADDRESSIN and точка 2 in ADDRESSOUT, and expects T2. An unknown point
    // gives no documents rather than all of them, and 0010 asks but filters nothing.
    struct Case {
        const char* command;
        const char* answer;  // null: no question asked
        QStringList documents;
    } cases[] = {
        {"NEW_DOC_HEADER_IN_357", nullptr, {"doc T1", "doc T2", "doc T0"}},
        {"0000NEW_DOC_HEADER_IN_357", nullptr, {"doc T1", "doc T2", "doc T0"}},
        {"1000NEW_DOC_HEADER_IN_357", "<addressin>notradepointno</addressin>", {"doc T0"}},
        {"1000NEW_DOC_HEADER_IN_357", "<ADDRESSIN> точка 1</ADDRESSIN><ADDRESSOUT>Точка 2</ADDRESSOUT>", {"doc T1"}},
        // ADDRESSIN wins whenever its flag is set, for shipments as well.
        {"1100NEW_DOC_HEADER_IN_357", "<ADDRESSIN>NOTRADEPOINTNO</ADDRESSIN><ADDRESSOUT>точка 2</ADDRESSOUT>", {"doc T2"}},
        {"0100NEW_DOC_HEADER_IN_357", "<ADDRESSOUT>нет такой</ADDRESSOUT>", {}},
        {"0010NEW_DOC_HEADER_IN_357", "<ADDRESSIN>Точка 1</ADDRESSIN>", {"doc T1", "doc T2", "doc T0"}},
    };
    for (const Case& k : cases) {
        // The answer is handed over as the request that follows the command; without one the list
        // is empty.
        const QStringList requests = k.answer ? QStringList{QString::fromUtf8(k.answer)} : QStringList{};
        const QStringList reply = Briefs(exchange(k.command, requests));
        EXPECT_EQ(reply.contains("PREPARE_TRADEPOINT"), k.answer != nullptr) << k.command;
        QStringList documents;
        for (const QString& l : reply)
            if (l.startsWith("doc ")) documents << l;
        EXPECT_EQ(documents, k.documents) << k.command << " " << (k.answer ? k.answer : "");
    }
    // A prefixed inventory download is asked as well; its documents are not filtered.
    const QStringList inventory = exchange("1000NEW_DOC_HEADER_INV_357", {"<ADDRESSIN>X</ADDRESSIN>"});
    EXPECT_EQ(inventory, QStringList({"ZELDAR", "PREPARE_TRADEPOINT", "<COUNT>0</COUNT>"}));
}

// The extras form puts the warehouses and counterparties of a header between it and its lines,
// each once per reply. O1 brings four new ones and shows warent=1111. O2 and O3 name only W1, W2
// and E1 again, or null, and show 0000.
TEST_F(Documents, ExtrasSendEachWarehouseAndCounterpartyOnce) {
    document("РАСХОД", "2024-03-05 10:00:00", "O1", "НОВЫЙ", "'W1', 'W2', 'E1', 'E2', null, null");
    document("РАСХОД", "2024-03-05 11:00:00", "O2", "НОВЫЙ", "'W1', 'W1', 'E1', null, null, null");
    document("РАСХОД", "2024-03-05 12:00:00", "O3", "НОВЫЙ", "'W2', null, null, 'E1', null, null");
    const QString c = "NEW_DOC_HEADER_OUT_357";
    const QString w1 = QString::fromUtf8("<IDN>W1</IDN><NM>Склад</NM><CODE>1</CODE><IDN_PARENT></IDN_PARENT><TTYPE>1</TTYPE>");
    const QString w2 = QString::fromUtf8("<IDN>W2</IDN><NM>Магазин</NM><CODE>2</CODE><IDN_PARENT></IDN_PARENT><TTYPE>1</TTYPE>");
    const QStringList noCells = {"<BEGIN_WAREHOUSE_CELLS_FOR_DOC>", "<END_WAREHOUSE_CELLS_FOR_DOC>"};
    // The request has _1_ in its name, but the line blocks come back under the plain name in c.
    const QStringList reply = exchange("NEW_DOC_HEADER_1_OUT_357");
    QStringList e1e2;
    for (const QString& l : reply)
        if (l.startsWith("<IDN>E")) e1e2 << TagValue(l, "IDN");
    EXPECT_EQ(e1e2, QStringList({"E1", "E2"}));
    const QStringList first =
        QStringList({"ZELDAR", "<COUNT>3</COUNT>", "doc O1 warent=1111", "<BEGIN_WAREHOUSE_FOR_DOC>", w1}) + noCells +
        QStringList{w2, "<BEGIN_WAREHOUSE_CELLS_FOR_DOC>", "<IDN>K1</IDN><NM>A-1</NM><CODE>1</CODE><IDN_WAREHOUSE>W2</IDN_WAREHOUSE>",
                    "<END_WAREHOUSE_CELLS_FOR_DOC>", "<END_WAREHOUSE_FOR_DOC>", "<BEGIN_ENT_FOR_DOC>"};
    // Thirteen entries reach up to the opening of the counterparty block. Each warehouse is
    // followed by its own cells: none for W1, K1 for W2.
    EXPECT_EQ(Briefs(reply).mid(0, 13), first);
    const QStringList briefs = Briefs(reply);
    // Later headers flag nothing already sent and bring no blocks for it.
    EXPECT_EQ(briefs.mid(briefs.indexOf("doc O2 warent=0000"), 3),
              QStringList({"doc O2 warent=0000", "<BEGIN_DOC_LINE_" + c + ">", "<END_DOC_LINE_" + c + ">"}));
    EXPECT_TRUE(briefs.contains("doc O3 warent=0000"));
    // Without the extras form, no WARENT fields.
    EXPECT_TRUE(Briefs(exchange(c)).contains("doc O1"));
}

TEST_F(Documents, FailingLinesOfOneDocumentLeaveTheOthersIntact) {
    for (const char* number : {"D1", "D2", "D3"}) {
        // The digit of the number serves as the day, so D2 is dated 2024-03-02. The bytes are kept
        // in a variable because document and line get bare pointers to them.
        const QByteArray date = QString("2024-03-0%1 10:00:00").arg(number[1]).toUtf8();
        document("ЗАКАЗ", date.constData(), number, "НОВЫЙ");
        line("ЗАКАЗ", date.constData(), number, 1, "0003");
        line("ЗАКАЗ", date.constData(), number, 2, "0003");
    }
    const FailingColumn failing(*this, "DOC_LINE", "COUNT_PLAN", "NUMBER = 'D2' and LINENUM = 2");
    const QString c = "NEW_DOC_HEADER_ORDER_357";
    const QStringList reply = Briefs(exchange(c));
    // Cuts out one document, from its header up to the next doc entry. For the last document
    // indexOf gives -1 and the length turns negative, which mid takes as everything to the end.
    auto documentAt = [&](const char* doc) {
        const qsizetype from = reply.indexOf(doc);
        return reply.mid(from, reply.indexOf(QRegularExpression("doc .*"), from + 1) - from);
    };
    // Its lines cannot be read: an error line in place of the lines block, nothing more.
    EXPECT_EQ(documentAt("doc D2"), QStringList({"doc D2", "<ERR_DOC_LINE_" + c + ">"}));
    for (const char* doc : {"doc D1", "doc D3"}) {
        const QStringList d = documentAt(doc);
        EXPECT_EQ(d.filter(QRegularExpression("^line ")).size(), 2) << doc << zldr::test::text(d);
        EXPECT_EQ(d.last(), "<END_DOC_LINE_" + c + ">");
    }
    EXPECT_TRUE(server_->logText().contains("<ERR_DOC_LINE_" + c + ">integer overflow</ERR_DOC_LINE_" + c + ">\r" +
                                            QString(21, ' ') + "select l.TYPE"));
}

// What counts as a move depends on the interface: ПЕРЕМЕЩЕНИЕ at first, ПЕРЕБРОСКА under 777.
TEST_F(Documents, KindTypeWarehouseAndHeaderForm) {
    // Device 357 stands in W2. M1 arrives there, M2 leaves from there, M3 touches it on neither
    // side, and the inventory I1 has it as WAREHOUSE_IN.
    document("ПЕРЕМЕЩЕНИЕ", "2024-03-05 10:00:00", "M1", "НОВЫЙ", "'W9', 'W2', null, null, null, null");
    document("ПЕРЕБРОСКА", "2024-03-05 11:00:00", "M2", "НОВЫЙ", "'W2', 'W9', null, null, null, null");
    document("ПЕРЕМЕЩЕНИЕ", "2024-03-05 12:00:00", "M3", "НОВЫЙ", "'W8', 'W9', null, null, null, null");
    document("ИНВЕНТАРИЗАЦИЯ", "2024-03-05 12:00:00", "I1", "НОВЫЙ", "null, 'W2', null, null, null, null");
    auto documents = [&](const QString& command) {
        QStringList found;
        for (const QString& l : Briefs(exchange(command)))
            if (l.startsWith("doc ")) found << l;
        return found;
    };
    EXPECT_EQ(documents("NEW_DOC_HEADER_MOVE_357"), QStringList({"doc M1", "doc M3"}));
    // Mode 2: documents by the terminal's warehouse, through either side for moves.
    settings("wardef = 2");
    // M3 drops out, as neither W8 nor W9 is the terminal's warehouse. M2 would match by W2 but has
    // the wrong type for this interface.
    EXPECT_EQ(documents("NEW_DOC_HEADER_MOVE_357"), QStringList({"doc M1"}));
    EXPECT_EQ(documents("NEW_DOC_HEADER_INV_357"), QStringList({"doc I1"}));
    settings("wardef = 0, iface = 777");
    const QStringList moves = exchange("NEW_DOC_HEADER_MOVE_357");
    EXPECT_TRUE(moves.value(2).startsWith(QString::fromUtf8("<IFACE>777</IFACE><TYPE>ПЕРЕБРОСКА</TYPE>"))) << moves.value(2).toStdString();
    EXPECT_EQ(Briefs(moves).value(2), "doc M2");
    // Inventories carry no NEW_GOODS.
    EXPECT_FALSE(exchange("NEW_DOC_HEADER_INV_357").value(2).contains("<NEW_GOODS>"));
}

// Documents are grouped by trade point and car number together: T1 and T2 share Точка 1 but differ
// in the car, so they make two groups of one. COUNT is the number of groups, CNT the documents in
// each.
TEST_F(Documents, TradePointGroups) {
    document("ПРИХОД", "2024-03-05 10:00:00", "T1", "НОВЫЙ", "'W1', 'W2', null, null, 'Точка 1', null");
    document("ПРИХОД", "2024-03-05 11:00:00", "T2", "НОВЫЙ", "'W1', 'W2', null, null, 'Точка 1', null");
    // Without a trade point a document falls in a group with P 0 and a fixed text that names the
    // kind, ПРИХОДА or РАСХОДА.
    document("ПРИХОД", "2024-03-05 12:00:00", "T3", "НОВЫЙ", "'W1', 'W9', null, null, null, null");
    document("РАСХОД", "2024-03-05 12:00:00", "T4", "НОВЫЙ", "'W2', 'W9', null, null, null, null");
    // document has no parameter for the car number, so it is set afterwards. T2 stays without one
    // and shows an empty CAR_NUM.
    sql("update DOC_HEADER set CAR_NUM = 'AA1' where NUMBER in ('T1', 'T3')");
    EXPECT_EQ(exchange("TRADEPOINT_IN_357"),
              QStringList({"ZELDAR", "<COUNT>3</COUNT>",
                           QString::fromUtf8("<P>0</P><TRADEPOINT>НАЗНАЧЕНИЕ ПРИХОДА НЕИЗВЕСТНО</TRADEPOINT><CAR_NUM>AA1</CAR_NUM><CNT>1</CNT>"),
                           QString::fromUtf8("<P>1</P><TRADEPOINT>Точка 1</TRADEPOINT><CAR_NUM></CAR_NUM><CNT>1</CNT>"),
                           QString::fromUtf8("<P>1</P><TRADEPOINT>Точка 1</TRADEPOINT><CAR_NUM>AA1</CAR_NUM><CNT>1</CNT>")}));
    // With the warehouse filter on, T4 is still counted because it leaves from W2, where device
    // 357 stands.
    settings("wardef = 1");
    EXPECT_EQ(exchange("TRADEPOINT_OUT_357"),
              QStringList({"ZELDAR", "<COUNT>1</COUNT>",
                           QString::fromUtf8("<P>0</P><TRADEPOINT>НАЗНАЧЕНИЕ РАСХОДА НЕИЗВЕСТНО</TRADEPOINT><CAR_NUM></CAR_NUM><CNT>1</CNT>")}));
}

}  // namespace
