#pragma once
// In-store barcodes of goods sold by weight: a two-digit prefix, a goods code and a weight,
// laid out per prefix. The layouts live in SETTING_BAR (one per prefix) and in the layout
// columns of SETTING.

#include "db/sql.h"

#include <QString>

#include <vector>

namespace zldr {

class ExchangeContext;

// One layout, its fields as text, as read from the settings tables.
struct TSetSace {
    QString PRFX;            // applies to a code whose first two characters equal it
    QString PART1;           // "2": the first part is the goods code
    QString LENPART1_INT;
    QString LENPART1_FRACT;
    QString PART2;           // "2": the second part is the goods code
    QString LENPART2_INT;
    QString LENPART2_FRACT;
    QString V_PART;
    QString ZERO_PART;       // "0": one leading "0" comes off the goods code
    QString PRFUSE;          // "1": the goods are found by barcode prefix
};

// The two look-ups a decoding may need.
class WeightGoodsLookup {
public:
    virtual ~WeightGoodsLookup() = default;
    // The goods of a barcode that starts with key, among goods whose ARTICUL is longer than
    // 5 characters; empty when none.
    virtual QString byBarcodePrefix(const QString& key) = 0;
    // The goods whose ARTICUL equals the code; empty when none.
    virtual QString byArticul(const QString& articul) = 0;
};

// The goods IDN behind a scanned code, or empty. Pure apart from the look-ups.
[[nodiscard]] QString DecodeWeightBarcode(const QString& code, const std::vector<TSetSace>& layouts, WeightGoodsLookup& lookup);

// The layouts of both settings tables, in the order the database gives them.
[[nodiscard]] std::vector<TSetSace> LoadWeightLayouts(ExchangeContext& ctx);

// The look-ups on the exchange's connection.
class DatabaseWeightLookup : public WeightGoodsLookup {
public:
    explicit DatabaseWeightLookup(ExchangeContext& ctx) : ctx_(ctx) {}
    QString byBarcodePrefix(const QString& key) override;
    QString byArticul(const QString& articul) override;

private:
    ExchangeContext& ctx_;
};

// Writes "<START_SETTING_BAR>", the record line of every usable SETTING_BAR layout and
// "<END_SETTING_BAR>"; when that fails, "<ERROR_SETTING_BAR>" instead of the rest.
void WriteLayoutBlock(ExchangeContext& ctx);

db::StatementList WeightBarcodeStatements();

}  // namespace zldr
