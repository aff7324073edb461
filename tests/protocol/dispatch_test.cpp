#include "protocol/dispatch.h"

#include <gtest/gtest.h>

using namespace zldr;

namespace {

int rowOf(const QString& line) {
    const DispatchRow* r = FindDispatchRow(line);
    return r ? r->number : 0;
}

TEST(DispatchTable, RowsInOrder) {
    const auto& t = DispatchTable();
    ASSERT_EQ(t.size(), 24u);
    for (std::size_t i = 0; i < t.size(); ++i) EXPECT_EQ(t[i].number, int(i) + 1);
}

TEST(DispatchTable, CommandLinesSelectTheirRow) {
    struct Case {
        const char* line;
        int row;
    } cases[] = {
        {"TESTCONNECTION", 1},
        {"TESTCONNECTION_357", 1},
        {"TESTCONNECTION_DEVPRF_357", 1},
        {"TESTCONNECTIONX", 0},
        {"<LOGIN_PERSONAL><IMEI>1</IMEI>", 2},
        {"<LOGIN_CORRECT_DT>", 3},
        {"GETNEWPRICEGOODS", 4},
        {"GETNEWPRICEGOODS_357", 4},
        {"GETNEWPRICEFORDOC_357", 5},
        {"GETNEWPRICEFORNEW_DOC", 6},
        {"GETNEWPRICEFORNEW_DOC_357", 6},
        {"GETGOODSBYNAME_357", 7},
        {"GETGOODSBYNAME", 0},
        {"SETDOCSTATUS", 8},
        {"SETDOCSTATUS_357", 8},
        {"SETNEWLIFE_357", 9},
        {"SETPRINTLIFE_357", 10},
        {"GETGOODS_LIFE_357", 11},
        {"GETNEWPACK_357", 12},
        {"SETDOCOKSTATUS", 13},
        {"SETDOCOKSTATUS_357", 13},
        {"WARDEF", 14},
        {"WARDEF_357", 14},
        {"GETNEWDOC", 15},
        {"GETNEWDOC_357", 15},
        {"GETNEWDOC_DEVPRF_357", 15},
        {"0000GETNEWDOC_357", 15},
        {"GETNEWDOCBAR_357", 15},
        {"1111GETNEWDOCBAR_357", 15},
        {"GET_GOODS_INV_357", 16},
        {"GET_GOODS_LEFTOVER_357", 17},
        {"GET_PIN_357", 18},
        {"GET_CAN_RETURN_357", 19},
        {"ASSEMBL", 20},
        {"ASSEMBL_357", 20},
        {"GOODS_LOAD_IDN", 21},
        {"GOODS_LOAD_IDN_357", 21},
        {"GOODS_LOAD_BARCODES", 21},
        {"GOODS_LOAD_BARCODES_357", 21},
        {"GOODS_LOAD_BARCODES25_357", 21},
        {"GOODS_LOAD_ARTICUL_357", 21},
        {"GOODS_PRICECHECK", 22},
        {"GOODS_PRICECHECK_357", 22},
        {"SNSTORY_357", 23},
        {"PERSONAL", 24},
        {"PERSONAL_357", 24},
        {"GOODS", 24},
        {"GOODS_357", 24},
        {"BARCODES", 24},
        {"PACK_357", 24},
        {"UNITS_357", 24},
        {"WAREHOUSE_357", 24},
        {"ENT_357", 24},
        {"GOODS_GROUP_357", 24},
        {"DOC_DSCRN_357", 24},
        {"LIFE_GOODS_357", 24},
        {"TRADEPOINT_IN", 24},
        {"TRADEPOINT_OUT_357", 24},
        {"NEW_DOC_HEADER_IN", 24},
        {"NEW_DOC_HEADER_IN_357", 24},
        {"1000NEW_DOC_HEADER_OUT_357", 24},
        {"0000NEW_DOC_HEADER_INV_357", 24},
        {"NEW_DOC_HEADER_AVLBGOODS_357", 24},
        {"NEW_DOC_HEADER_PRIYOMENT", 24},
        {"", 0},
        {"HELLO", 0},
        {"BARCODES_357", 0},
        {"PERSONALX", 0},
        {"00000NEW_DOC_HEADER_IN_357", 0},  // five prefix characters
    };
    for (const Case& c : cases) EXPECT_EQ(rowOf(c.line), c.row) << c.line;
}

// What the terminals rely on from the order of the rows.
TEST(DispatchTable, OrderConsequences) {
    // Both document download forms reach the same handler through row 15.
    EXPECT_FALSE(QString("GETNEWDOCBAR_357").startsWith("GETNEWDOC_"));
    EXPECT_EQ(FindDispatchRow("GETNEWDOCBAR_357")->handlerKey, FindDispatchRow("GETNEWDOC_357")->handlerKey);

    // Goods lookups and price checks are taken before the goods download.
    EXPECT_EQ(rowOf("GOODS_LOAD_IDN_357"), 21);
    EXPECT_EQ(rowOf("GOODS_PRICECHECK_357"), 22);
    // ...but a "GOODS_" line that matches neither is a goods download.
    EXPECT_EQ(rowOf("GOODS_LOAD_BARCODES25"), 24);
    EXPECT_EQ(rowOf("GOODS_LOAD_X_357"), 24);

    // The group download is not taken for a goods download, yet is served by row 24.
    const MatchRule goodsPrefix = DispatchTable()[23].rules[5];
    ASSERT_EQ(goodsPrefix.text, "GOODS_");
    EXPECT_FALSE(RuleMatches(goodsPrefix, "GOODS_GROUP_357"));
    EXPECT_FALSE(RuleMatches(goodsPrefix, "GOODS_GROUP"));
    EXPECT_TRUE(RuleMatches(goodsPrefix, "GOODS_357"));
    EXPECT_EQ(rowOf("GOODS_GROUP_357"), 24);

    // Catalogue words without their underscore suffix get no reply.
    for (const char* bare : {"UNITS", "WAREHOUSE", "ENT", "PACK", "GOODS_GROUP", "DOC_DSCRN", "LIFE_GOODS"})
        EXPECT_EQ(rowOf(bare), 0) << bare;

    // The four-character prefix only reaches document commands.
    for (const char* prefixed : {"0000TESTCONNECTION", "0000GETNEWPACK_1", "0000GOODS_357", "0000PERSONAL_1",
                                 "0000GOODS_LOAD_IDN_1", "0000SETDOCSTATUS_1"})
        EXPECT_EQ(rowOf(prefixed), 0) << prefixed;
}

TEST(DispatchTable, TagsAndFrames) {
    const auto& t = DispatchTable();
    EXPECT_EQ(t[0].frame, Frame::TestConnection);
    EXPECT_EQ(t[11].tag, "GETNEWPACK");
    EXPECT_EQ(t[11].frame, Frame::Database);
    EXPECT_EQ(t[13].frame, Frame::Wardef);
    EXPECT_EQ(t[19].frame, Frame::Assembl);
    // Lookups and downloads are tagged with the whole command line.
    EXPECT_TRUE(t[20].tag.isEmpty());
    EXPECT_EQ(t[20].frame, Frame::Database);
    // So is the price check, whose replies all carry the command line.
    EXPECT_TRUE(t[21].tag.isEmpty());
    EXPECT_TRUE(t[23].tag.isEmpty());
    EXPECT_EQ(t[23].frame, Frame::Download);
    for (int handlerAlone : {2, 3, 15, 16, 17, 18, 19})
        EXPECT_EQ(t[std::size_t(handlerAlone - 1)].frame, Frame::HandlerAlone) << handlerAlone;
    // Only the shelf-life commands and the price check differ in logging and error text.
    for (const DispatchRow& r : t) {
        EXPECT_EQ(r.logRequest, r.number != 9 && r.number != 22) << r.number;
        EXPECT_EQ(r.errorWithoutBreaks, r.number == 11) << r.number;
    }
}

TEST(DispatchTable, StopFlagIsTestedBeforeEachRow) {
    int tests = 0;
    // Stops before row 3 is tried: a row 2 command still matches, a row 3 one does not.
    auto stopAtThird = [&tests] { return ++tests >= 3; };
    EXPECT_EQ(FindDispatchRow("<LOGIN_PERSONAL>", stopAtThird)->number, 2);
    tests = 0;
    EXPECT_EQ(FindDispatchRow("<LOGIN_CORRECT_DT>", stopAtThird), nullptr);
    tests = 0;
    EXPECT_EQ(FindDispatchRow("HELLO", [&tests] { return ++tests > 100; }), nullptr);
    EXPECT_EQ(tests, 24);
    EXPECT_EQ(FindDispatchRow("TESTCONNECTION", [] { return true; }), nullptr);
}

}  // namespace
