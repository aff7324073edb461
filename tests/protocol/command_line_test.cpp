/*
 * Checks the text rules that turn a terminal's raw command line into something that can be
 * matched: Latin-only upper-casing, removal of the "1_" marker from document commands, extraction
 * of the device id, and the two position tests. The functions are called directly on strings,
 * without a server or database. Most cases sit in tables, and each failure prints the input line
 * that caused it.
 */
#include "protocol/command_line.h"

#include <gtest/gtest.h>

using namespace zldr;

namespace {

TEST(AsciiUpper, OnlyLatinLettersChange) {
    EXPECT_EQ(AsciiUpper("testconnection"), "TESTCONNECTION");
    EXPECT_EQ(AsciiUpper("getNewPack_357abc"), "GETNEWPACK_357ABC");
    // Cyrillic and other non-ASCII letters stay as sent, in either case.
    EXPECT_EQ(AsciiUpper(QString::fromUtf8("goods_тд_ÄÖüß")), QString::fromUtf8("GOODS_тд_ÄÖüß"));
    EXPECT_EQ(AsciiUpper(QString::fromUtf8("ТдАб")), QString::fromUtf8("ТдАб"));
    // These characters border the letter ranges in ASCII: '@' and '[' enclose A to Z, '`' and '{'
    // enclose a to z. A range check that is off by one would change one of them.
    EXPECT_EQ(AsciiUpper("[]{}@`~_09"), "[]{}@`~_09");
}

// The "1_" is dropped when the command starts the line or follows exactly four characters, but
// only the unprefixed form sets documentExtras. A line without "1_" passes through unchanged.
TEST(NormaliseCommandLine, DocumentExtrasForms) {
    struct Case {
        const char* in;
        const char* out;
        bool extras;
    } cases[] = {
        {"NEW_DOC_HEADER_1_IN_357", "NEW_DOC_HEADER_IN_357", true},
        {"NEW_DOC_HEADER_1_", "NEW_DOC_HEADER_", true},
        {"ABCDNEW_DOC_HEADER_1_IN_357", "ABCDNEW_DOC_HEADER_IN_357", false},
        {"1000NEW_DOC_HEADER_1_OUT_7", "1000NEW_DOC_HEADER_OUT_7", false},
        {"NEW_DOC_HEADER_IN_357", "NEW_DOC_HEADER_IN_357", false},
        // Three or five characters before it: neither form.
        {"ABCNEW_DOC_HEADER_1_IN_357", "ABCNEW_DOC_HEADER_1_IN_357", false},
        {"ABCDENEW_DOC_HEADER_1_IN_357", "ABCDENEW_DOC_HEADER_1_IN_357", false},
        {"GOODS_357", "GOODS_357", false},
    };
    for (const Case& c : cases) {
        const NormalisedCommand n = NormaliseCommandLine(c.in);
        EXPECT_EQ(n.line, c.out) << c.in;
        EXPECT_EQ(n.documentExtras, c.extras) << c.in;
    }
}

TEST(CutAtUnderscore, KeepsTextAfterFirstUnderscorePerCut) {
    EXPECT_EQ(CutAtUnderscore("A_B_C_D", 1), "B_C_D");
    // Each cut drops the text up to and including the first underscore: B_C_D, then C_D, then D.
    EXPECT_EQ(CutAtUnderscore("A_B_C_D", 3), "D");
    EXPECT_EQ(CutAtUnderscore("A_B", 4), "B");  // no '_' left: the text stays
    EXPECT_EQ(CutAtUnderscore("ABC", 1), "ABC");
    EXPECT_EQ(CutAtUnderscore("A_", 1), "");
    EXPECT_EQ(CutAtUnderscore("A_B", 0), "A_B");
}

// The number of cuts depends on the command. GOODS_LOAD_IDN_357 takes three: LOAD_IDN_357,
// IDN_357, 357. When the line has too few underscores the id is empty, not the leftover word, so
// GOODS_LOAD_IDN gives "" where plain cutting would leave IDN.
TEST(DeviceIdFromSuffix, CutsPerCommand) {
    struct Case {
        const char* line;
        const char* id;
    } cases[] = {
        // one cut
        {"TESTCONNECTION_357", "357"},
        {"GETNEWPRICEGOODS_357", "357"},
        {"GETNEWPRICEFORDOC_357", "357"},
        {"GETGOODSBYNAME_357", "357"},
        {"SNSTORY_357", "357"},
        {"PERSONAL_357", "357"},
        {"PACK_357", "357"},
        {"GOODS_357", "357"},
        {"GOODS_357_X", "357_X"},
        // two cuts
        {"TESTCONNECTION_DEVPRF_357", "357"},
        {"GETNEWPRICEFORNEW_DOC_357", "357"},
        {"GOODS_PRICECHECK_357", "357"},
        {"TRADEPOINT_IN_357", "357"},
        {"TRADEPOINT_OUT_357", "357"},
        // three cuts
        {"GOODS_LOAD_IDN_357", "357"},
        {"GOODS_LOAD_BARCODES_357", "357"},
        {"GOODS_LOAD_BARCODES25_357", "357"},
        {"GOODS_LOAD_ARTICUL_357", "357"},
        {"GOODS_LOAD_IDN", ""},
        {"GOODS_LOAD_BARCODES25", ""},
        // four cuts, with and without the four-character prefix
        {"NEW_DOC_HEADER_IN_357", "357"},
        {"NEW_DOC_HEADER_VOZVRATWAR_357", "357"},
        {"1000NEW_DOC_HEADER_OUT_357", "357"},
        {"NEW_DOC_HEADER_IN", ""},
        // no device id here
        {"GOODS_GROUP_357", ""},
        {"UNITS_357", ""},
        {"WAREHOUSE_357", ""},
        {"ENT_357_W1", ""},
        {"DOC_DSCRN_357", ""},
        {"LIFE_GOODS_357", ""},
        {"SETDOCSTATUS_357", ""},
        {"GETNEWPACK_357", ""},
        {"SETDOCOKSTATUS_357", ""},
        {"TESTCONNECTION", ""},
        {"PERSONAL", ""},
        {"GOODS", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(DeviceIdFromSuffix(c.line), c.id) << c.line;
}

// OccursAt5 counts from one, so the text must begin right after four characters. X_ABX_AB holds
// X_AB at the first and the fifth character, and the result is still false because the first one
// counts.
TEST(PositionRules, UseFirstOccurrence) {
    EXPECT_TRUE(StartsWithFirst("GETNEWDOC_1", "GETNEWDOC_"));
    EXPECT_TRUE(OccursAt5("0000GETNEWDOC_1", "GETNEWDOC_"));
    EXPECT_FALSE(OccursAt5("000GETNEWDOC_1", "GETNEWDOC_"));
    // An earlier occurrence decides the position.
    EXPECT_FALSE(OccursAt5("X_ABX_AB", "X_AB"));
}

}  // namespace
