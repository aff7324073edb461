/*
 * Finds the goods behind an in-store weight barcode and sends the usable layouts to a terminal.
 * LoadWeightLayouts reads the layout rows, DecodeWeightBarcode picks one by the first two
 * characters of the code and cuts a search key and a goods code out of it, and a WeightGoodsLookup
 * turns these into a goods IDN. DatabaseWeightLookup does that with queries on the exchange's
 * database. WriteLayoutBlock is separate from decoding and applies a stricter filter, so a layout
 * used for decoding need not be among those sent.
 */
#include "handlers/weight_barcode.h"

#include "handlers/document_common.h"
#include "protocol/exchange_context.h"

namespace zldr {

namespace {

// The column order is a contract with LoadWeightLayouts, which fills TSetSace by position. The
// plain union also drops a layout that is identical in both tables.
const db::Sql kLayouts = db::Sql::forBoth([](const db::Dialect& d) {
    const QString columns =
        QStringLiteral("select\r prfx, part1, lenpart1_int, lenpart1_fract, part2, lenpart2_int, lenpart2_fract, "
                       "v_part, zero_part, prfuse\r");
    return columns + "from " + d.table("setting_bar") + "\runion\r" + columns + "from " + d.table("setting");
});

// A prefix match both engines can answer from the barcode index: the lower bound is the key
// itself; SQL Server then matches the escaped key as a LIKE prefix, the embedded engine takes
// everything below the key followed by the highest character.
const db::Sql kByBarcodePrefix{
    "select top (1) b.IDN from dbo.BARCODES b inner join dbo.GOODS g on g.IDN = b.IDN "
    "where b.BARCODE >= ? and b.BARCODE like ? escape '\\' and len(g.ARTICUL) > 5",
    "select b.IDN from BARCODES b inner join GOODS g on g.IDN = b.IDN "
    "where b.BARCODE >= ? and b.BARCODE < ? and length(g.ARTICUL) > 5 limit 1"};

const db::Sql kByArticul{"select top (1) IDN from dbo.GOODS where ARTICUL = ?",
                         "select IDN from GOODS where ARTICUL = ? limit 1"};

// Twelve characters is the limit for prefix, both parts and one more when V_PART is not 0: a
// prefix of 2 with parts of 5 and 5 passes at 12 with V_PART 0, but is dropped at 13 otherwise. A
// null in a compared column also drops the row, since the comparison is then not true.
const db::Sql kUsableLayouts{
    "select PRFX, PART1, LENPART1_INT, LENPART1_FRACT, PART2, LENPART2_INT, LENPART2_FRACT, V_PART, ZERO_PART, PRFUSE "
    "from dbo.SETTING_BAR where PART1 is not null and PART2 is not null and PART1 <> PART2 "
    "and LENPART1_INT >= 0 and LENPART1_FRACT >= 0 and LENPART2_INT >= 0 and LENPART2_FRACT >= 0 "
    "and V_PART >= 0 and ZERO_PART >= 0 and PRFUSE >= 0 "
    "and len(PRFX) + LENPART1_INT + LENPART1_FRACT + LENPART2_INT + LENPART2_FRACT "
    "+ case when V_PART <> 0 then 1 else 0 end <= 12",
    "select PRFX, PART1, LENPART1_INT, LENPART1_FRACT, PART2, LENPART2_INT, LENPART2_FRACT, V_PART, ZERO_PART, PRFUSE "
    "from SETTING_BAR where PART1 is not null and PART2 is not null and PART1 <> PART2 "
    "and LENPART1_INT >= 0 and LENPART1_FRACT >= 0 and LENPART2_INT >= 0 and LENPART2_FRACT >= 0 "
    "and V_PART >= 0 and ZERO_PART >= 0 and PRFUSE >= 0 "
    "and length(PRFX) + LENPART1_INT + LENPART1_FRACT + LENPART2_INT + LENPART2_FRACT "
    "+ case when V_PART <> 0 then 1 else 0 end <= 12"};

// A length of a layout; nothing when it is no number of digits.
std::optional<int> length(const QString& text, int whenEmpty) {
    if (text.trimmed().isEmpty()) return whenEmpty;
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    // Text that is no number must not pass as 0, or the parts would be cut at the wrong place; the
    // decoder gives up instead.
    if (!ok || n < 0) return std::nullopt;
    return n;
}

QString firstValue(ExchangeContext& ctx, db::Statement& q) {
    ctx.open(q);
    return q.atEnd() ? QString() : q.field(0).asText();
}

}  // namespace

QString DecodeWeightBarcode(const QString& code, const std::vector<TSetSace>& layouts, WeightGoodsLookup& lookup) {
    if (code.isEmpty()) return {};
    const QString head = code.left(2);
    const TSetSace* layout = nullptr;
    // The first match wins, so when two layouts share a prefix the order of the list decides.
    for (const TSetSace& l : layouts) {
        if (l.PRFX == head) {
            layout = &l;
            break;
        }
    }
    if (!layout) return {};
    const qsizetype p = layout->PRFX.size();

    QString key, goodsCode;
    if (layout->PART1 == QLatin1String("2") && !layout->LENPART1_INT.isEmpty()) {
        const auto n = length(layout->LENPART1_INT, 0);
        if (!n) return {};
        // With PRFX "25" and LENPART1_INT "5", the code "2501234006789" gives the key "2501234"
        // and the goods code "01234".
        key = code.left(p + *n);
        goodsCode = code.mid(p, *n);
    } else if (layout->PART2 == QLatin1String("2") && !layout->LENPART2_INT.isEmpty()) {
        // Only the integer digits of part 1 are skipped, not its fraction digits.
        const auto n1 = length(layout->LENPART1_INT, 0);
        const auto n = length(layout->LENPART2_INT, 0);
        if (!n1 || !n) return {};
        goodsCode = code.mid(p + *n1, *n);
        // The key is put together as if the goods code followed the prefix directly. With both
        // lengths 5, "2500678012345" skips "00678", takes "01234" and gives the key "2501234",
        // which is not a piece of the scanned code.
        key = layout->PRFX + goodsCode;
    } else {
        return {};
    }
    // The key is already built and keeps its zero; only the goods code for the articul search
    // changes, "01234" to "1234".
    if (layout->ZERO_PART == QLatin1String("0") && goodsCode.startsWith(u'0')) goodsCode.remove(0, 1);
    // A zero length or a code that is too short ends here; otherwise the bare prefix would be the
    // key and match any barcode beginning with it.
    if (key.isEmpty() || goodsCode.isEmpty()) return {};

    QString goods;
    const bool prefix25 = layout->PRFX == QLatin1String("25");
    // Prefix "25" is searched by barcode whatever PRFUSE says, and it alone falls back to the
    // articul. Another prefix without PRFUSE "1" ends with no goods and no query.
    if (layout->PRFUSE == QLatin1String("1") || prefix25) goods = lookup.byBarcodePrefix(key);
    if (goods.isEmpty() && prefix25) goods = lookup.byArticul(goodsCode);
    return goods;
}

std::vector<TSetSace> LoadWeightLayouts(ExchangeContext& ctx) {
    std::vector<TSetSace> layouts;
    db::Statement q(ctx.database());
    q.setText(kLayouts);
    ctx.open(q);
    for (; !q.atEnd(); q.next()) {
        auto f = [&q](int i) { return q.field(i).asText(); };
        layouts.push_back({f(0), f(1), f(2), f(3), f(4), f(5), f(6), f(7), f(8), f(9)});
    }
    return layouts;
}

QString DatabaseWeightLookup::byBarcodePrefix(const QString& key) {
    db::Statement q(ctx_.database());
    q.setText(kByBarcodePrefix);
    q.addText(key);
    if (ctx_.database().engine() == db::Engine::Mssql) {
        QString pattern;
        for (const QChar c : key) {
            // The wildcards of LIKE must match as themselves: the key "25_1" becomes the pattern
            // "25\_1%".
            if (c == u'\\' || c == u'%' || c == u'_' || c == u'[') pattern += u'\\';
            pattern += c;
        }
        q.addText(pattern + u'%');
    } else {
        static const QString highest = QString::fromUcs4(U"\U0010FFFF", 1);
        q.addText(key + highest);
    }
    return firstValue(ctx_, q);
}

QString DatabaseWeightLookup::byArticul(const QString& articul) {
    db::Statement q(ctx_.database());
    q.setText(kByArticul);
    q.addText(articul);
    return firstValue(ctx_, q);
}

void WriteLayoutBlock(ExchangeContext& ctx) {
    ctx.write(QStringLiteral("<START_SETTING_BAR>"));
    try {
        db::Statement q(ctx.database());
        q.setText(kUsableLayouts);
        ctx.open(q);
        ctx.writeRecords(q);
    } catch (const LineError&) {
        // The line to the terminal itself has failed, so an error marker could not be delivered
        // either.
        throw;
    } catch (const std::exception& e) {
        // A lost database connection is left to the caller; other failures, such as a missing
        // table, cost only this block. Record lines already written stay in front of the error
        // marker.
        if (const auto* d = dynamic_cast<const db::DbError*>(&e); d && d->connectionFailure()) throw;
        ctx.write(QStringLiteral("<ERROR_SETTING_BAR>"));
        ctx.log(QStringLiteral("<ERROR_SETTING_BAR>") + db::ErrorMessage(e));
        return;
    }
    ctx.write(QStringLiteral("<END_SETTING_BAR>"));
}

db::StatementList WeightBarcodeStatements() {
    const QString f = QStringLiteral("weight barcodes");
    return {{f, QStringLiteral("layouts"), kLayouts},
            {f, QStringLiteral("goods by barcode prefix"), kByBarcodePrefix},
            {f, QStringLiteral("goods by articul"), kByArticul},
            {f, QStringLiteral("usable layouts"), kUsableLayouts}};
}

}  // namespace zldr
