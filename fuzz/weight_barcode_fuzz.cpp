// The weight-barcode decoder. First line: the scanned code; every further line one layout,
// its fields as tags (<PRFX>22</PRFX><PART1>2</PART1>...), as the settings tables hold
// them as text.

#include "fuzz_input.h"

#include "handlers/weight_barcode.h"
#include "protocol/record.h"

using namespace zldr;

namespace {

// Finds goods for some keys only, so both outcomes of every look-up are reached.
class Lookup : public WeightGoodsLookup {
public:
    QString byBarcodePrefix(const QString& key) override { return answer(QStringLiteral("B"), key); }
    QString byArticul(const QString& articul) override { return answer(QStringLiteral("A"), articul); }
    QStringList answers;

private:
    QString answer(const QString& kind, const QString& key) {
        if (key.size() % 2) return {};
        answers << kind + key;
        return answers.last();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QStringList lines = fuzz::Text(data, size).split(u'\n');
    std::vector<TSetSace> layouts;
    for (qsizetype i = 1; i < lines.size() && layouts.size() < 16; ++i) {
        const QString& l = lines[i];
        auto f = [&](const char* tag) { return TagValue(l, QString::fromLatin1(tag)); };
        layouts.push_back({f("PRFX"), f("PART1"), f("LENPART1_INT"), f("LENPART1_FRACT"), f("PART2"),
                           f("LENPART2_INT"), f("LENPART2_FRACT"), f("V_PART"), f("ZERO_PART"), f("PRFUSE")});
    }
    Lookup lookup;
    const QString goods = DecodeWeightBarcode(lines.value(0), layouts, lookup);
    if (!goods.isEmpty() && !lookup.answers.contains(goods)) fuzz::Fail("goods that no look-up gave", goods);
    return 0;
}
