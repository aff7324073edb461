// The goods lookup over TCP against the real server: the four lookup kinds with their
// count rules, the software version gate before the ready line, and the blocks of each
// goods item found.

#include "protocol/record.h"
#include "support/catalogue_server.h"
#include "support/schema_support.h"

#include <gtest/gtest.h>

using namespace zldr;
using zldr::test::Briefs;
using zldr::test::CatalogueServer;

namespace {

// Fills a small catalogue, sends one lookup command per check and compares the reply lines with
// what those rows must give. A reply opens with a greeting, a ready line and a count, then carries
// a record and nested blocks for each goods item found. The tests share the rows inserted before
// each of them and change only settings, terminal rows or one failing column on top. Whole replies
// are compared where order matters; elsewhere a helper cuts out the goods or a single block.
class Lookup : public CatalogueServer {
protected:
    // The groups cover three shapes of parent chain: G3 to G2 to G1, which ends at a null parent,
    // C1 and C2 pointing at each other, and S as its own parent. Barcode 4600002 goes in before
    // 4600001 and rule LG2 before LG1, so a reply in plain insertion order would fail the full
    // comparison. 0005 has no barcode, rule or group, which makes all its blocks empty.
    void SetUp() override {
        CatalogueServer::SetUp();
        sql(QString::fromUtf8(
            "insert into GOODS_GROUP(IDN, IDN_PARENT, NAME, ARTICUL) values ('G1', null, 'Молочка', 'A1'),"
            " ('G2', 'G1', 'Молоко', 'A2'), ('G3', 'G2', 'Пастеризованное', 'A3'), ('C1', 'C2', 'Круг 1', 'A4'),"
            " ('C2', 'C1', 'Круг 2', 'A5'), ('S', 'S', 'Сам', 'A6');"
            "insert into UNITS(IDN, CODE, NM, SNM) values ('U6', 6, 'упаковка', 'уп');"
            "insert into GOODS(IDN, NAME, ARTICUL, IDN_GOODS_GROUP, TNGWGHT, TTYPE) values"
            " ('0001', 'Молоко', 'ART1', 'G3', 2, 0), ('0002', 'Хлеб', 'ART2', 'C1', 0, 0),"
            " ('0004', 'Сыр', 'DUP', 'S', 0, 0), ('0005', 'Сыр весовой', 'DUP', null, 0, 0),"
            " ('0006', 'Колбаса', 'LONGART', null, 2, 0);"
            "insert into BARCODES(IDN, BARCODE, UNIT, RATE) values ('0001', '4600002', 'уп', 6), ('0001', '4600001', 'шт', 1),"
            " ('0002', '2100003', 'шт', 1), ('0004', '4800004', 'шт', 1), ('0006', '2512345', 'кг', 1);"
            "insert into BARCODES_UNIT(IDN, BARCODE, IDN_UNITS, RATE) values ('0001', '4600002', 'U6', 6);"
            "insert into GOODS_LIFE(IDN, IDN_GOODS_GROUP, IDN_GOODS, DISCNT_PRCNT, CNT_DD) values"
            " ('LG2', 'G1', null, 30, 1), ('LG1', 'G1', null, 5, 7), ('L4', null, '0004', 10, 2)"));
    }

    // The ready line and the block lines of a reply repeat the whole command, so the tests build
    // their expected lines from the same GOODS_LOAD_..._357 text. 357 is also the IDN of the
    // terminal row that the version test inserts.
    QStringList lookup(const QString& kind, const QString& request) {
        return exchange(QStringLiteral("GOODS_LOAD_%1_357").arg(kind), {request});
    }
    // The goods the reply carries, in order.
    static QStringList goodsOf(const QStringList& reply) {
        // Works on the shortened form of the reply, where an item reads "goods 0001 units=1"; the
        // second word, 0001, is its identifier.
        QStringList goods;
        for (const QString& l : Briefs(reply))
            if (l.startsWith("goods ")) goods << l.section(' ', 1, 1);
        return goods;
    }
};

TEST_F(Lookup, EachKindWithItsCountRule) {
    // For 460, goods 0001 has TNGWGHT 2 and both its barcodes start with the value, yet it is
    // expected once. 25123456 is one digit longer than 2512345, so no barcode starts with it.
    struct Case {
        const char* kind;
        const char* request;
        const char* count;
        // Kept apart from the count because the two can differ: 48_0004 is answered with count 0
        // and still sends 0004. Must be written in ascending order, as the received list is sorted
        // before comparing.
        QStringList goods;
    } cases[] = {
        {"IDN", "<IDN>0001</IDN>", "1", {"0001"}},
        {"IDN", "<IDN>nope</IDN>", "0", {}},
        // Several goods with the article count as one; all of them are sent.
        {"ARTICUL", "<ARTICUL>DUP</ARTICUL>", "1", {"0004", "0005"}},
        {"BARCODES", "<BARCODES>4600002</BARCODES>", "1", {"0001"}},
        // A short value: equal barcodes, or weight goods whose barcode starts with it.
        {"BARCODES", "<BARCODES>460</BARCODES>", "1", {"0001"}},
        {"BARCODES", "<BARCODES>2100003</BARCODES>", "1", {"0002"}},
        // "_" of the value is a wildcard of the pattern.
        {"BARCODES", "<BARCODES>48_0004</BARCODES>", "0", {"0004"}},
        {"BARCODES25", "<BARCODES25>25</BARCODES25>", "1", {"0006"}},
        {"BARCODES25", "<BARCODES25>25123456</BARCODES25>", "0", {}},
    };
    for (const Case& c : cases) {
        const QStringList reply = lookup(c.kind, c.request);
        const QString command = QStringLiteral("GOODS_LOAD_%1_357").arg(c.kind);
        // Stops the test here if the greeting, ready or count line is missing.
        ASSERT_GE(reply.size(), 3) << c.request;
        EXPECT_EQ(reply.mid(0, 3), QStringList({"ZELDAR", "<READY_" + command + ">", QString("<COUNT>%1</COUNT>").arg(c.count)}))
            << c.kind << " " << c.request;
        QStringList goods = goodsOf(reply);
        goods.sort();
        EXPECT_EQ(goods, c.goods) << c.kind << " " << c.request;
    }
    // The identifier's reply whole: barcodes by barcode with their units, the rules of the
    // nearest group level that has any, the group chain.
    const QString c = "GOODS_LOAD_IDN_357";
    // 4600001 has no BARCODES_UNIT row, so its unit block is an empty pair of lines, while 4600002
    // carries U6. The goods sit in G3; neither G3 nor G2 has a rule, so both rules come from G1.
    EXPECT_EQ(Briefs(lookup("IDN", "<IDN>0001</IDN>")),
              QStringList({"ZELDAR", "<READY_" + c + ">", "<COUNT>1</COUNT>", "goods 0001 units=1",
                           "<BEGIN_BARCODES_FOR_GOODS_" + c + ">",
                           QString::fromUtf8("<IDN>0001</IDN><BARCODE>4600001</BARCODE><UNIT>шт</UNIT><OPT_UNIT></OPT_UNIT><RATE>1</RATE>"),
                           "<BEGIN_BARCODES_UNIT_FOR_GOODS_" + c + ">", "<END_BARCODES_UNIT_FOR_GOODS_" + c + ">",
                           QString::fromUtf8("<IDN>0001</IDN><BARCODE>4600002</BARCODE><UNIT>уп</UNIT><OPT_UNIT></OPT_UNIT><RATE>6</RATE>"),
                           "<BEGIN_BARCODES_UNIT_FOR_GOODS_" + c + ">",
                           QString::fromUtf8("<IDN>0001</IDN><BARCODE>4600002</BARCODE><IDN_UNITS>U6</IDN_UNITS><IDN_UNITS_OPT></IDN_UNITS_OPT>"
                                             "<RATE>6</RATE><NM>упаковка</NM><SNM>уп</SNM><CODE>6</CODE>"),
                           "<END_BARCODES_UNIT_FOR_GOODS_" + c + ">", "<END_BARCODES_FOR_GOODS_" + c + ">",
                           "<BEGIN_LIFE_FOR_GOODS_" + c + ">",
                           "<IDN>LG1</IDN><IDN_GOODS></IDN_GOODS><IDN_GOODS_GROUP>G1</IDN_GOODS_GROUP><DISCNT_PRCNT>5</DISCNT_PRCNT><CNT_DD>7</CNT_DD>",
                           "<IDN>LG2</IDN><IDN_GOODS></IDN_GOODS><IDN_GOODS_GROUP>G1</IDN_GOODS_GROUP><DISCNT_PRCNT>30</DISCNT_PRCNT><CNT_DD>1</CNT_DD>",
                           "<END_LIFE_FOR_GOODS_" + c + ">", "<BEGIN_GROUP_FOR_GOODS_" + c + ">",
                           QString::fromUtf8("<IDN>G3</IDN><ARTICUL>A3</ARTICUL><IDN_PARENT>G2</IDN_PARENT><NAME>Пастеризованное</NAME>"),
                           QString::fromUtf8("<IDN>G2</IDN><ARTICUL>A2</ARTICUL><IDN_PARENT>G1</IDN_PARENT><NAME>Молоко</NAME>"),
                           QString::fromUtf8("<IDN>G1</IDN><ARTICUL>A1</ARTICUL><IDN_PARENT></IDN_PARENT><NAME>Молочка</NAME>"),
                           "<END_GROUP_FOR_GOODS_" + c + ">"}));
}

TEST_F(Lookup, GroupChainsStopOnCyclesAndOwnRulesWin) {
    // Gives the lines strictly between the two block lines. If both are absent, both indexes are
    // -1 and mid(0, -1) returns the whole reply, so a missing block does not pass for an empty
    // one.
    auto blockOf = [](const QStringList& reply, const QString& name) {
        const qsizetype from = reply.indexOf("<BEGIN_" + name + ">");
        return reply.mid(from + 1, reply.indexOf("<END_" + name + ">") - from - 1);
    };
    const QString c = "GOODS_LOAD_IDN_357";
    // The chain goes from C1 to C2 and must end there, since C2 leads back to C1.
    const QStringList cycle = lookup("IDN", "<IDN>0002</IDN>");
    EXPECT_EQ(blockOf(cycle, "GROUP_FOR_GOODS_" + c),
              QStringList({QString::fromUtf8("<IDN>C1</IDN><ARTICUL>A4</ARTICUL><IDN_PARENT>C2</IDN_PARENT><NAME>Круг 1</NAME>"),
                           QString::fromUtf8("<IDN>C2</IDN><ARTICUL>A5</ARTICUL><IDN_PARENT>C1</IDN_PARENT><NAME>Круг 2</NAME>")}));
    EXPECT_TRUE(blockOf(cycle, "LIFE_FOR_GOODS_" + c).isEmpty());
    const QStringList own = lookup("IDN", "<IDN>0004</IDN>");
    // S names itself as parent, so it is listed once.
    EXPECT_EQ(blockOf(own, "GROUP_FOR_GOODS_" + c),
              QStringList({QString::fromUtf8("<IDN>S</IDN><ARTICUL>A6</ARTICUL><IDN_PARENT>S</IDN_PARENT><NAME>Сам</NAME>")}));
    // L4 is tied to the goods and not to a group, so IDN_GOODS is filled and IDN_GOODS_GROUP is
    // empty.
    EXPECT_EQ(blockOf(own, "LIFE_FOR_GOODS_" + c),
              QStringList({"<IDN>L4</IDN><IDN_GOODS>0004</IDN_GOODS><IDN_GOODS_GROUP></IDN_GOODS_GROUP><DISCNT_PRCNT>10</DISCNT_PRCNT><CNT_DD>2</CNT_DD>"}));
    // Without a group: both block lines, nothing between.
    const QStringList none = lookup("IDN", "<IDN>0005</IDN>");
    // The group block closes an item, so for a single item its two lines end the reply.
    EXPECT_EQ(none.mid(none.size() - 2), QStringList({"<BEGIN_GROUP_FOR_GOODS_" + c + ">", "<END_GROUP_FOR_GOODS_" + c + ">"}));
}

TEST_F(Lookup, InterfaceCode777SendsNoUnits) {
    settings("iface = 777");
    const QStringList reply = Briefs(lookup("IDN", "<IDN>0001</IDN>"));
    // The same goods give units=1 under the default settings; finding the item here also shows
    // that the unit block is not missing merely because nothing was found.
    EXPECT_TRUE(reply.contains("goods 0001 units=0"));
    EXPECT_FALSE(reply.contains("<BEGIN_BARCODES_UNIT_FOR_GOODS_GOODS_LOAD_IDN_357>"));
}

TEST_F(Lookup, RequestWithoutItsTagLooksUpTheEmptyValue) {
    // ART1 is the article of 0001, so a lookup that accepted the other tag would find an item.
    // With nothing found, the reply ends at the count line.
    EXPECT_EQ(lookup("IDN", "<ARTICUL>ART1</ARTICUL>"),
              QStringList({"ZELDAR", "<READY_GOODS_LOAD_IDN_357>", "<COUNT>0</COUNT>"}));
}

TEST_F(Lookup, SoftwareVersionGate) {
    const QString update = QString::fromUtf8("<END_GOODS_LOAD_IDN_357>Необходимо обновить версию ПО</END_GOODS_LOAD_IDN_357>");
    // Refusal takes a known terminal version that differs from both VER and VER_TEST: 1.0 against
    // 2.0 and 2.1 is refused. Matching either one passes, and so does a null VER_TEST or a
    // terminal without a row.
    struct Case {
        const char* device;  // SOFT_VER of the terminal, null: no row
        const char* ver;
        const char* verTest;
        bool passes;
    } cases[] = {
        {"1.0", "2.0", "2.1", false},
        {"1.0", "1.0", "2.1", true},
        {"1.0", "2.0", "1.0", true},
        {"1.0", "2.0", nullptr, true},
        {nullptr, "2.0", "2.1", true},
    };
    // Makes an SQL literal: 2.1 becomes '2.1' in quotes, while a null pointer becomes the bare
    // word null.
    auto text = [](const char* v) { return v ? QStringLiteral("'%1'").arg(v) : QStringLiteral("null"); };
    for (const Case& c : cases) {
        // Clears the previous case's terminal, so the last case really runs without a row.
        sql("delete from DEV");
        if (c.device) sql(QString::fromUtf8("insert into DEV(IDN, PRF, SOFT_VER) values ('357', 'ТДАА', %1)").arg(text(c.device)));
        settings(QStringLiteral("VER = %1, VER_TEST = %2").arg(text(c.ver), text(c.verTest)));
        const QStringList reply = lookup("IDN", "<IDN>0001</IDN>");
        // A refused terminal gets the update text straight after the greeting, with no ready or
        // count line.
        if (c.passes) EXPECT_EQ(reply.value(1), "<READY_GOODS_LOAD_IDN_357>") << c.device << " " << c.ver;
        else EXPECT_EQ(reply, QStringList({"ZELDAR", update}));
    }
    EXPECT_TRUE(server_->waitForLogLine(update));
}

TEST_F(Lookup, FailingBlocksOfOneItemLeaveTheNext) {
    // The condition covers only the rule of 0004, so 0005, found by the same article, has to come
    // through whole.
    const FailingColumn life(*this, "GOODS_LIFE", "DISCNT_PRCNT", "IDN_GOODS = '0004'");
    const QStringList reply = Briefs(lookup("ARTICUL", "<ARTICUL>DUP</ARTICUL>"));
    const QString c = "GOODS_LOAD_ARTICUL_357";
    // 0004: its barcodes, then the failure in place of the rest of its blocks.
    const qsizetype failed = reply.indexOf("goods 0004 units=0");
    ASSERT_GE(failed, 0) << zldr::test::text(reply);
    // The shelf-life block is opened but never closed: the error line follows at once, and the
    // group block of 0004 is not sent.
    EXPECT_EQ(reply.mid(failed + 1, 5),
              QStringList({"<BEGIN_BARCODES_FOR_GOODS_" + c + ">",
                           QString::fromUtf8("<IDN>0004</IDN><BARCODE>4800004</BARCODE><UNIT>шт</UNIT><OPT_UNIT></OPT_UNIT><RATE>1</RATE>"),
                           "<END_BARCODES_FOR_GOODS_" + c + ">", "<BEGIN_LIFE_FOR_GOODS_" + c + ">",
                           "<ERR_BARCODES_FOR_GOODS_" + c + ">"}));
    const qsizetype next = reply.indexOf("goods 0005 units=0");
    ASSERT_GE(next, 0);
    // Counts up to the next item or the end of the reply, so the check holds whichever of the two
    // goods comes first. 0005 has nothing to list, which leaves three empty pairs, 6 lines.
    qsizetype end = next + 1;
    while (end < reply.size() && !reply[end].startsWith("goods ")) ++end;
    EXPECT_EQ(end - next - 1, 6) << zldr::test::text(reply);  // its barcode, shelf-life and group blocks
    // The log entry carries the value searched for, DUP, not the identifier of the item that
    // failed.
    EXPECT_TRUE(server_->logText().contains("VALUE=DUP WARDEF=0 IDN_WAREHOUSE="));
}

}  // namespace
