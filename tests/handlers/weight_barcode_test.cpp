// Weight barcodes decoded against a table of layouts, and pack barcodes: pure logic, the
// database look-ups replaced by a recording stand-in.

#include "handlers/packs.h"
#include "handlers/weight_barcode.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QStringList>

using namespace zldr;

namespace {

// Notes each look-up with its kind and key before answering, so a miss is recorded too and a test
// can check which look-ups ran and in what order.
class RecordingLookup : public WeightGoodsLookup {
public:
    QMap<QString, QString> byKey, byArticulCode;
    QStringList calls;
    // QMap::value gives a null QString for an absent key, which compares equal to the "" that the
    // cases expect when nothing is found.
    QString byBarcodePrefix(const QString& key) override {
        calls << "barcode " + key;
        return byKey.value(key);
    }
    QString byArticul(const QString& articul) override {
        calls << "articul " + articul;
        return byArticulCode.value(articul);
    }
};

// A "2" in part1 or part2 marks the part that holds the goods code. All arguments are strings
// passed by position, so a swapped pair still compiles and only shows up as a wrong key.
TSetSace layout(const char* prfx, const char* part1, const char* len1, const char* frac1, const char* part2,
                const char* len2, const char* zero, const char* prfuse) {
    return {prfx, part1, len1, frac1, part2, len2, "3", "0", zero, prfuse};
}

TEST(WeightBarcode, DecodesByLayout) {
    // Order matters for the two "22" rows: with length 6, 2200123456789 gives the key 22 + 001234,
    // while the later row with length 4 would give 220012.
    const std::vector<TSetSace> layouts{
        layout("22", "2", "6", "0", "1", "1", "0", "1"),
        layout("23", "1", "2", "3", "2", "5", "1", "1"),
        layout("25", "2", "5", "0", "1", "2", "1", "0"),
        layout("26", "2", "5", "0", "1", "2", "1", "0"),
        layout("27", "2", "x", "0", "1", "2", "1", "1"),
        layout("221", "2", "6", "0", "1", "1", "0", "1"),
        layout("22", "2", "4", "0", "1", "1", "0", "1"),  // the first layout of a prefix wins
    };
    struct Case {
        const char* name;
        const char* code;
        QMap<QString, QString> byKey, byArticul;
        QStringList calls;
        const char* goods;
    };
    // For layout 23 the key skips only the two integer digits of part 1: 23|12|34567 gives
    // 2334567, so the three fraction digits are not stepped over. The 26 row has a matching key in
    // the map, so its empty call list proves the look-up was never tried.
    const std::vector<Case> cases{
        {"goods code in part 1, one zero off", "2200123456789", {{"22001234", "G22"}}, {}, {"barcode 22001234"}, "G22"},
        {"prefix look-up finds nothing", "2200123456789", {}, {}, {"barcode 22001234"}, ""},
        {"goods code in part 2 after the integer digits of part 1", "2312345678901", {{"2334567", "G23"}}, {},
         {"barcode 2334567"}, "G23"},
        {"prefix 25 looks barcodes up without PRFUSE, then the articul", "2501234567890", {}, {{"01234", "G25"}},
         {"barcode 2501234", "articul 01234"}, "G25"},
        {"prefix 25 found by barcode", "2501234567890", {{"2501234", "B25"}}, {{"01234", "G25"}},
         {"barcode 2501234"}, "B25"},
        {"no prefix look-up without PRFUSE", "2601234567890", {{"2601234", "X"}}, {}, {}, ""},
        {"no layout for the prefix", "2912345678901", {}, {}, {}, ""},
        {"a length that is no number", "2712345678901", {}, {}, {}, ""},
        {"a short code gives a short key", "22001", {{"22001", "SHORT"}}, {}, {"barcode 22001"}, "SHORT"},
        {"only the prefix", "22", {}, {}, {}, ""},
        {"empty code", "", {}, {}, {}, ""},
    };
    for (const Case& c : cases) {
        // A fresh lookup for each case, since the call list is compared whole.
        RecordingLookup lookup;
        lookup.byKey = c.byKey;
        lookup.byArticulCode = c.byArticul;
        EXPECT_EQ(DecodeWeightBarcode(QString::fromLatin1(c.code), layouts, lookup), QString::fromLatin1(c.goods)) << c.name;
        EXPECT_EQ(lookup.calls, c.calls) << c.name;
    }
}

TEST(WeightBarcode, ZeroPartRemovesOneZeroFromTheGoodsCodeOnly) {
    RecordingLookup lookup;
    // ZERO_PART 0 on a prefix 25 layout: the articul loses one leading zero, the key none.
    const std::vector<TSetSace> layouts{layout("25", "2", "6", "0", "1", "1", "0", "0")};
    // Both maps are empty, so the barcode look-up misses and the articul one follows; only the
    // calls matter here, not the result.
    static_cast<void>(DecodeWeightBarcode("2500123456789", layouts, lookup));
    EXPECT_EQ(lookup.calls, QStringList({"barcode 25001234", "articul 01234"}));
}

TEST(PackBarcode, PrefixPaddedIdAndCheckDigit) {
    // The id is padded to ten digits, then the check digit follows. For 290000000057 the digits
    // weighted 1 and 3 in turn sum to 2 + 27 + 5 + 21 = 55, and 5 more reaches 60.
    EXPECT_EQ(PackBarcode("29", 57), "2900000000575");
    EXPECT_EQ(PackBarcode("20", 1), "2000000000015");
    EXPECT_EQ(PackBarcode("29", 1234567890), "2912345678906");
    // An id past ten digits is neither padded nor cut; the check digit covers 12 characters.
    EXPECT_EQ(PackBarcode("29", 12345678901), "29123456789016");
    // A prefix with a letter has no digit value to weigh, so it is refused with an Error.
    EXPECT_THROW(static_cast<void>(PackBarcode("2A", 57)), Error);
}

}  // namespace
