// Which command line reaches which command of the built-in table: the rules of each row,
// first match wins, the unless-rules, the stop flag between rows; and what the table
// refuses to be built from.

#include "protocol/dispatch.h"

#include "handlers/install.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace zldr;

namespace {

// The name of the command a line reaches; empty when none.
QString commandOf(const QString& line) {
    static const std::shared_ptr<const CommandTable> table = BuiltInCommands();
    const CommandRow* r = table->find(line);
    return r ? r->name : QString();
}

TEST(CommandTable, CommandLinesReachTheirCommand) {
    struct Case {
        const char* line;
        const char* command;  // "": none
    } cases[] = {
        {"TESTCONNECTION", "TESTCONNECTION"},
        {"TESTCONNECTION_357", "TESTCONNECTION"},
        {"TESTCONNECTION_DEVPRF_357", "TESTCONNECTION"},
        {"TESTCONNECTIONX", ""},
        {"<LOGIN_PERSONAL><IMEI>1</IMEI>", "LOGIN_PERSONAL"},
        {"<LOGIN_CORRECT_DT>", "LOGIN_CORRECT_DT"},
        {"GETNEWPRICEGOODS", "GETNEWPRICEGOODS"},
        {"GETNEWPRICEGOODS_357", "GETNEWPRICEGOODS"},
        {"GETNEWPRICEFORDOC_357", "GETNEWPRICEFORDOC"},
        {"GETNEWPRICEFORNEW_DOC", "GETNEWPRICEFORNEW_DOC"},
        {"GETNEWPRICEFORNEW_DOC_357", "GETNEWPRICEFORNEW_DOC"},
        {"GETGOODSBYNAME_357", "GETGOODSBYNAME"},
        {"GETGOODSBYNAME", ""},
        {"SETDOCSTATUS", "SETDOCSTATUS"},
        {"SETDOCSTATUS_357", "SETDOCSTATUS"},
        {"SETNEWLIFE_357", "SETNEWLIFE"},
        {"SETPRINTLIFE_357", "SETPRINTLIFE"},
        {"GETGOODS_LIFE_357", "GETGOODS_LIFE"},
        {"GETNEWPACK_357", "GETNEWPACK"},
        {"SETDOCOKSTATUS", "SETDOCOKSTATUS"},
        {"SETDOCOKSTATUS_357", "SETDOCOKSTATUS"},
        {"WARDEF", "WARDEF"},
        {"WARDEF_357", "WARDEF"},
        {"GETNEWDOC", "GETNEWDOC"},
        {"GETNEWDOC_357", "GETNEWDOC"},
        {"GETNEWDOC_DEVPRF_357", "GETNEWDOC"},
        {"0000GETNEWDOC_357", "GETNEWDOC"},
        {"GETNEWDOCBAR_357", "GETNEWDOC"},
        {"1111GETNEWDOCBAR_357", "GETNEWDOC"},
        {"GET_GOODS_INV_357", "GET_GOODS_INV"},
        {"GET_GOODS_LEFTOVER_357", "GET_GOODS_LEFTOVER"},
        {"GET_PIN_357", "GET_PIN"},
        {"GET_CAN_RETURN_357", "GET_CAN_RETURN"},
        {"ASSEMBL", "ASSEMBL"},
        {"ASSEMBL_357", "ASSEMBL"},
        {"GOODS_LOAD_IDN", "GOODS_LOAD"},
        {"GOODS_LOAD_IDN_357", "GOODS_LOAD"},
        {"GOODS_LOAD_BARCODES", "GOODS_LOAD"},
        {"GOODS_LOAD_BARCODES_357", "GOODS_LOAD"},
        {"GOODS_LOAD_BARCODES25_357", "GOODS_LOAD"},
        {"GOODS_LOAD_ARTICUL_357", "GOODS_LOAD"},
        {"GOODS_PRICECHECK", "GOODS_PRICECHECK"},
        {"GOODS_PRICECHECK_357", "GOODS_PRICECHECK"},
        {"SNSTORY_357", "SNSTORY"},
        {"PERSONAL", "DOWNLOAD"},
        {"PERSONAL_357", "DOWNLOAD"},
        {"GOODS", "DOWNLOAD"},
        {"GOODS_357", "DOWNLOAD"},
        {"BARCODES", "DOWNLOAD"},
        {"PACK_357", "DOWNLOAD"},
        {"UNITS_357", "DOWNLOAD"},
        {"WAREHOUSE_357", "DOWNLOAD"},
        {"ENT_357", "DOWNLOAD"},
        {"GOODS_GROUP_357", "DOWNLOAD"},
        {"DOC_DSCRN_357", "DOWNLOAD"},
        {"LIFE_GOODS_357", "DOWNLOAD"},
        {"TRADEPOINT_IN", "DOWNLOAD"},
        {"TRADEPOINT_OUT_357", "DOWNLOAD"},
        {"NEW_DOC_HEADER_IN", "DOWNLOAD"},
        {"NEW_DOC_HEADER_IN_357", "DOWNLOAD"},
        {"1000NEW_DOC_HEADER_OUT_357", "DOWNLOAD"},
        {"0000NEW_DOC_HEADER_INV_357", "DOWNLOAD"},
        {"NEW_DOC_HEADER_AVLBGOODS_357", "DOWNLOAD"},
        {"NEW_DOC_HEADER_PRIYOMENT", "DOWNLOAD"},
        {"", ""},
        {"HELLO", ""},
        {"BARCODES_357", ""},
        {"PERSONALX", ""},
        {"00000NEW_DOC_HEADER_IN_357", ""},  // five prefix characters
    };
    for (const Case& c : cases) EXPECT_EQ(commandOf(c.line), c.command) << c.line;
}

// What the terminals rely on from the order of the rows.
TEST(CommandTable, FirstMatchWins) {
    // Goods lookups and price checks are taken before the goods download...
    EXPECT_EQ(commandOf("GOODS_LOAD_IDN_357"), "GOODS_LOAD");
    EXPECT_EQ(commandOf("GOODS_PRICECHECK_357"), "GOODS_PRICECHECK");
    // ...but a "GOODS_" line that matches neither is a goods download.
    EXPECT_EQ(commandOf("GOODS_LOAD_BARCODES25"), "DOWNLOAD");
    EXPECT_EQ(commandOf("GOODS_LOAD_X_357"), "DOWNLOAD");
    // The DEVPRF form of the test is the test, not a command of its own.
    EXPECT_EQ(commandOf("TESTCONNECTION_DEVPRF_"), "TESTCONNECTION");
    // "SETDOCOKSTATUS" starts with neither "SETDOCSTATUS" nor "SETDOCSTATUS_".
    EXPECT_EQ(commandOf("SETDOCOKSTATUS_1"), "SETDOCOKSTATUS");

    // The four-character prefix only reaches document commands.
    for (const char* prefixed : {"0000TESTCONNECTION", "0000GETNEWPACK_1", "0000GOODS_357", "0000PERSONAL_1",
                                 "0000GOODS_LOAD_IDN_1", "0000SETDOCSTATUS_1"})
        EXPECT_EQ(commandOf(prefixed), "") << prefixed;
    // Positions are those of the first occurrence.
    EXPECT_EQ(commandOf("GETNEWDOCGETNEWDOC_1"), "");
    EXPECT_EQ(commandOf("0000GETNEWDOC_GETNEWDOC_1"), "GETNEWDOC");
}

TEST(CommandTable, UnlessRules) {
    // The group download is no goods download, yet is served by the download row.
    const MatchRule goods{Match::Prefix, "GOODS_", "GOODS_GROUP_", "GOODS_GROUP"};
    EXPECT_TRUE(RuleMatches(goods, "GOODS_357"));
    EXPECT_FALSE(RuleMatches(goods, "GOODS_GROUP_357"));
    EXPECT_FALSE(RuleMatches(goods, "GOODS_GROUP"));
    EXPECT_TRUE(RuleMatches(goods, "GOODS_GROUPX"));
    EXPECT_EQ(commandOf("GOODS_GROUP_357"), "DOWNLOAD");
    // Catalogue words without their underscore suffix get no reply.
    for (const char* bare : {"UNITS", "WAREHOUSE", "ENT", "PACK", "GOODS_GROUP", "DOC_DSCRN", "LIFE_GOODS"})
        EXPECT_EQ(commandOf(bare), "") << bare;
}

TEST(CommandTable, StopFlagIsTestedBeforeEachRow) {
    const std::shared_ptr<const CommandTable> table = BuiltInCommands();
    int tests = 0;
    // Stops before row 3 is tried: a row 2 command still matches, a row 3 one does not.
    auto stopAtThird = [&tests] { return ++tests >= 3; };
    EXPECT_EQ(table->find("<LOGIN_PERSONAL>", stopAtThird)->name, "LOGIN_PERSONAL");
    tests = 0;
    EXPECT_EQ(table->find("<LOGIN_CORRECT_DT>", stopAtThird), nullptr);
    tests = 0;
    EXPECT_EQ(table->find("HELLO", [&tests] { return ++tests > 1000; }), nullptr);
    EXPECT_EQ(tests, int(table->rows().size()));
    EXPECT_EQ(table->find("TESTCONNECTION", [] { return true; }), nullptr);
}

// Rows come in the order of their numbers, whatever order the families give them in; a
// table with a gap, a repeated number or a row without a handler is not built at all.
TEST(CommandTable, RowsByNumberAndNoneWithoutItsHandler) {
    auto row = [](int number, const char* text) {
        return CommandRow{.number = number, .name = text, .rules = {Prefix(text)}, .handler = [](ExchangeContext&) {}};
    };
    const CommandTable table({row(2, "AB"), row(1, "A")});
    EXPECT_EQ(table.find("AB")->name, "A");  // row 1 is tried first
    EXPECT_EQ(table.rows().front().number, 1);

    EXPECT_THROW(CommandTable({row(1, "A"), row(3, "B")}), std::logic_error);
    EXPECT_THROW(CommandTable({row(1, "A"), row(1, "B")}), std::logic_error);
    CommandRow silent = row(1, "A");
    silent.handler = {};
    EXPECT_THROW(CommandTable({silent}), std::logic_error);
    CommandRow unmatched = row(1, "A");
    unmatched.rules.clear();
    EXPECT_THROW(CommandTable({unmatched}), std::logic_error);
}

}  // namespace
