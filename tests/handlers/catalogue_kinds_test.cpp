/*
 * Checks the download kinds from two sides: the size of the list and a few fixed positions in it,
 * and the kind picked from a command line. The second test runs a table of lines, so each row
 * stands for one matching rule.
 */
#include "handlers/catalogue.h"

#include <gtest/gtest.h>

using namespace zldr;

namespace {

TEST(DownloadKinds, TheListInItsFixedOrder) {
    const QStringList& kinds = DownloadKindList();
    // A wrong size ends the test here, so last() is never called on an empty list.
    ASSERT_EQ(kinds.size(), 27);
    EXPECT_EQ(kinds.indexOf("PERSONAL"), 0);
    EXPECT_EQ(kinds.indexOf("GOODS_LOAD_IDN"), 7);
    EXPECT_EQ(kinds.indexOf("PACK"), 16);
    EXPECT_EQ(kinds.last(), "NEW_DOC_HEADER_AVLBGOODS");
}

TEST(DownloadKinds, SelectedFromTheCommandLine) {
    // Several names begin with another one: NEW_DOC_HEADER_INV_357 must not stop at
    // NEW_DOC_HEADER_IN. Four leading characters are skipped, as in 1000NEW_DOC_HEADER_INV_357.
    const std::pair<const char*, const char*> cases[] = {
        {"PERSONAL", "PERSONAL"},
        {"PERSONAL_357", "PERSONAL"},
        {"GOODS", "GOODS"},
        {"GOODS_357", "GOODS"},
        {"GOODS_LOAD_BARCODES25", "GOODS"},  // no lookup without its suffix
        {"GOODS_GROUP_1", "GOODS_GROUP"},
        {"PACK_357", "PACK"},
        {"UNITS_1", "UNITS"},
        {"ENT_357_W1", "ENT"},
        {"LIFE_GOODS_1", "LIFE_GOODS"},
        {"NEW_DOC_HEADER_IN_357", "NEW_DOC_HEADER_IN"},
        {"NEW_DOC_HEADER_INV_357", "NEW_DOC_HEADER_INV"},
        {"1000NEW_DOC_HEADER_INV_357", "NEW_DOC_HEADER_INV"},
        {"0000NEW_DOC_HEADER_OUT", "NEW_DOC_HEADER_OUT"},
        {"NEW_DOC_HEADER_PRIYOMENT_357", "NEW_DOC_HEADER_PRIYOMENT"},
        {"NEW_DOC_HEADER_PRIYOMWAR", "NEW_DOC_HEADER_PRIYOMWAR"},
        {"ABNEW_DOC_HEADER_IN_357", "ABNEW_DOC_HEADER_IN_357"},  // neither at 1 nor at 5
        {"TRADEPOINT_IN_1_357", "TRADEPOINT_IN"},
        {"TRADEPOINT_OUT_1_357", "TRADEPOINT_OUT"},
        {"BARCODES", "BARCODES"},
    };
    for (const auto& [line, kind] : cases) EXPECT_EQ(DownloadKindOf(line), QString(kind)) << line;
}

}  // namespace
