/*
 * Builds the SQL of the goods record and of the blocks that follow it, and streams the rows to the
 * terminal as record lines. A field table gives each column a global and a per-warehouse
 * expression; the select list and the joins are made from the same Values choice, so their aliases
 * fit. The statements are built on first use and kept. Parameters are bound by position: the three
 * warehouse keys of the joins come before the goods key of the where clause. The barcode and unit
 * queries share one sort order, which lets their rows be merged in one pass.
 */
#include "handlers/goods_record.h"

#include "protocol/exchange_context.h"
#include "protocol/record.h"

namespace zldr::goods {

// BARCODE has to stay the second column: WriteBarcodesWithUnits() reads it by position, as
// value(1), to find the units of the row.
const char* const kBarcodeFields = "b.IDN, b.BARCODE, b.UNIT, b.OPT_UNIT, b.RATE";
// kUnitFieldCount counts these columns, so a change here needs the same change there.
const char* const kUnitFields = "bu.IDN, bu.BARCODE, bu.IDN_UNITS, bu.IDN_UNITS_OPT, bu.RATE, u.NM, u.SNM, u.CODE";

// The path carries every key of the walk, so a cycle in the data ends it.
QString GroupChainCte(const db::Dialect& d, const QString& anchorFrom, const QString& anchorWhere) {
    // The bars on both sides make the test match whole keys. In the path "|12|5|" the step "|5|"
    // is found, while "|2|" is not, although the digit 2 occurs in 12.
    const QString step = d.cat({QStringLiteral("'|'"), QStringLiteral("p.IDN"), QStringLiteral("'|'")});
    // The anchor starts the path, as "|12|", and each step appends the parent's key and a bar,
    // giving "|12|5|". A null or unknown parent joins to nothing and ends the walk. Rows of level
    // 99 may still add their parent, so level 100 is the highest. Placeholders in anchorWhere come
    // first in the finished text and must be bound first.
    return QStringLiteral(
               "chain (IDN, ARTICUL, IDN_PARENT, NAME, LVL, PATH) as ("
               "select gg.IDN, gg.ARTICUL, gg.IDN_PARENT, gg.NAME, 1, %1 from %2 where %3 "
               "union all "
               "select p.IDN, p.ARTICUL, p.IDN_PARENT, p.NAME, c.LVL + 1, %4 "
               "from chain c join %5 p on p.IDN = c.IDN_PARENT "
               "where c.IDN_PARENT <> c.IDN and not (%6) and c.LVL < 100)")
        .arg(d.growingText(d.cat({QStringLiteral("'|'"), QStringLiteral("gg.IDN"), QStringLiteral("'|'")})),
             anchorFrom, anchorWhere,
             d.growingText(d.cat({QStringLiteral("c.PATH"), QStringLiteral("p.IDN"), QStringLiteral("'|'")})),
             d.table("GOODS_GROUP"), d.contains(QStringLiteral("c.PATH"), step));
}

namespace {

// Global value, per-warehouse value.
struct FieldSource {
    // Becomes the column alias in the select list; the order of the table is the order of the
    // fields in the record.
    const char* name;
    // May use the aliases g, gg and p alone, as the global joins hold no others.
    const char* global;
    // May also use gw, sl and rk. Their rows can be missing, so numbers need a coalesce to give
    // the terminal 0 instead of null.
    const char* perWarehouse;
};

// Fields 1 to 41. Defaults of missing per-warehouse values as the terminals expect them;
// text and date defaults are empty on the wire either way.
constexpr FieldSource kFields[] = {
    {"LIFE", "1", "1"},
    {"IDN", "g.IDN", "g.IDN"},
    {"NAME", "g.NAME", "g.NAME"},
    {"IDN_USER", "p.NAME", "p.NAME"},
    {"LAST_DATE", "g.LAST_DATE", "sl.LAST_DATE"},
    {"DT", "g.DT", "sl.DT"},
    {"PRICE", "coalesce(g.PRICE, 0)", "coalesce(gw.PRICE, 0)"},
    {"PROJECT", "g.PROJECT", "g.PROJECT"},
    {"ARTICUL", "g.ARTICUL", "g.ARTICUL"},
    {"IDN_GOODS_GROUP", "g.IDN_GOODS_GROUP", "g.IDN_GOODS_GROUP"},
    {"VENDOR", "g.VENDOR", "g.VENDOR"},
    {"MARGA", "g.marga", "g.marga"},
    {"TNDS", "g.TNDS", "g.TNDS"},
    {"VNDS", "g.VNDS", "g.VNDS"},
    {"TTYPE", "g.TTYPE", "g.TTYPE"},
    {"SN", "g.SN", "g.SN"},
    {"SNAME", "g.SNAME", "g.SNAME"},
    {"TNGWGHT", "coalesce(g.TNGWGHT, 2)", "coalesce(g.TNGWGHT, 2)"},
    {"PRODUCT", "coalesce(g.PRODUCT, 0)", "coalesce(g.PRODUCT, 0)"},
    {"NAME_GOODS_GROUP", "gg.NAME", "gg.NAME"},
    {"ARTICUL_GOODS_GROUP", "gg.ARTICUL", "gg.ARTICUL"},
    {"PARENT_GOODS_GROUP", "gg.IDN_PARENT", "gg.IDN_PARENT"},
    {"RISK", "coalesce(g.RISK, 0)", "case when rk.IDN is null then 0 else 1 end"},
    {"IDN_WAREHOUSE", "''", "gw.IDN_WAREHOUSE"},
    {"BALANCE", "coalesce(g.BALANCE, 0)", "coalesce(gw.BALANCE, 0)"},
    {"LBLKIND", "0", "coalesce(gw.LBLKIND, 0)"},
    {"DISCNT_NM", "''", "gw.DISCNT_NM"},
    {"DISCNT_PRCNT", "0", "coalesce(gw.DISCNT_PRCNT, 0)"},
    {"DISCNT_PRICE", "0", "coalesce(gw.DISCNT_PRICE, 0)"},
    {"DISCNT_DATE_B", "null", "gw.DISCNT_DATE_B"},
    {"DISCNT_DATE_E", "null", "gw.DISCNT_DATE_E"},
    {"OPT_PRICE", "0", "coalesce(gw.OPT_PRICE, 0)"},
    {"OPT_COUNT", "0", "coalesce(gw.OPT_COUNT, 0)"},
    {"NUM_BTN", "''", "gw.NUM_BTN"},
    {"LAST_IDN_ENT", "''", "gw.last_idn_ent"},
    {"LAST_DOC_NUM", "''", "gw.last_doc_num"},
    {"LAST_DT", "null", "gw.last_dt"},
    {"LAST_COUNT", "0", "coalesce(gw.last_count, 0)"},
    {"INWAY_COUNT_1", "0", "coalesce(gw.inway_count_1, 0)"},
    {"INWAY_COUNT_2", "0", "coalesce(gw.inway_count_2, 0)"},
    {"COUNTRY", "g.COUNTRY", "g.COUNTRY"},
};

// Keeps the order of the fields. The pair PRICE and "coalesce(g.PRICE, 0)" becomes
// "coalesce(g.PRICE, 0) as PRICE".
QString selectList(const std::vector<Field>& fields) {
    QStringList parts;
    for (const auto& [name, expression] : fields) parts << expression + QStringLiteral(" as ") + name;
    return parts.join(QStringLiteral(", "));
}

// Both forms are built on the first call, whichever is asked for, and live until the program ends,
// so the reference stays valid. The global form takes the goods key alone; the other takes the
// warehouse three times and then the goods key.
const db::Sql& recordById(Values values) {
    static const db::Sql global = db::Sql::forBoth([](const db::Dialect& d) {
        return GoodsRecordSelect(d, Values::Global, UnitCount::Settings) + QStringLiteral(" where g.IDN = ?");
    });
    static const db::Sql perWarehouse = db::Sql::forBoth([](const db::Dialect& d) {
        return GoodsRecordSelect(d, Values::PerWarehouse, UnitCount::Settings) + QStringLiteral(" where g.IDN = ?");
    });
    return values == Values::PerWarehouse ? perWarehouse : global;
}

// Own rules (G), else those of the nearest group level that has any (G, G).
const db::Sql& shelfLifeRules() {
    // The goods key is bound three times: for the anchor of the chain, for the item's own rules
    // and for the test that it has none. Say an item sits in group 12 (level 1), which has no
    // rules, under group 5 (level 2), which has two: min(LVL) is 2 and both rules of group 5 are
    // returned. With one rule of its own, the second half of the union is empty. An item without a
    // group has an empty chain and so gets its own rules or nothing.
    static const db::Sql sql = db::Sql::forBoth([](const db::Dialect& d) {
        return QStringLiteral(
                   "with %1, grouprules as ("
                   "select gl.IDN, gl.IDN_GOODS, gl.IDN_GOODS_GROUP, gl.DISCNT_PRCNT, gl.CNT_DD, c.LVL "
                   "from chain c join %2 gl on gl.IDN_GOODS_GROUP = c.IDN) "
                   "select gl.IDN, gl.IDN_GOODS, gl.IDN_GOODS_GROUP, gl.DISCNT_PRCNT, gl.CNT_DD from %2 gl "
                   "where gl.IDN_GOODS = ? "
                   "union "
                   "select r.IDN, r.IDN_GOODS, r.IDN_GOODS_GROUP, r.DISCNT_PRCNT, r.CNT_DD from grouprules r "
                   "where not exists (select 1 from %2 x where x.IDN_GOODS = ?) "
                   "and r.LVL = (select min(m.LVL) from grouprules m) "
                   "order by DISCNT_PRCNT")
            .arg(GroupChainCte(d,
                               d.table("GOODS") + QStringLiteral(" g join ") + d.table("GOODS_GROUP") +
                                   QStringLiteral(" gg on gg.IDN = g.IDN_GOODS_GROUP"),
                               QStringLiteral("g.IDN = ?")),
                 d.table("GOODS_LIFE"));
    });
    return sql;
}

// IDN must stay the first column, since WriteGroupChain() hands field 0 to its callback.
const db::Sql& groupChain() {
    static const db::Sql sql = db::Sql::forBoth([](const db::Dialect& d) {
        return QStringLiteral("with %1 select IDN, ARTICUL, IDN_PARENT, NAME from chain order by LVL")
            .arg(GroupChainCte(d, d.table("GOODS_GROUP") + QStringLiteral(" gg"), QStringLiteral("gg.IDN = ?")));
    });
    return sql;
}

// The order by BARCODE must stay the same as in unitsOfGoods(), or the merge of the two results
// would miss units.
const db::Sql& barcodesOfGoods() {
    static const db::Sql sql = db::Sql::forBoth([](const db::Dialect& d) {
        return QStringLiteral("select %1 from %2 b where b.IDN = ? order by b.BARCODE").arg(kBarcodeFields, d.table("BARCODES"));
    });
    return sql;
}

// The eight unit fields, then the barcode again as the merge key.
const db::Sql& unitsOfGoods() {
    // The join to BARCODES limits the units to this item's barcodes and gives the sort key. The
    // join to UNITS is an inner one, so a row whose unit is not in UNITS is left out.
    static const db::Sql sql = db::Sql::forBoth([](const db::Dialect& d) {
        return QStringLiteral(
                   "select %1, b.BARCODE as MERGE_KEY "
                   "from %2 bu join %3 u on u.IDN = bu.IDN_UNITS join %4 b on b.BARCODE = bu.BARCODE "
                   "where b.IDN = ? order by b.BARCODE, bu.IDN_UNITS")
            .arg(kUnitFields, d.table("BARCODES_UNIT"), d.table("UNITS"), d.table("BARCODES"));
    });
    return sql;
}

// Equals the number of columns in kUnitFields. A smaller value would cut off unit fields, a larger
// one would send the merge key to the terminal.
constexpr int kUnitFieldCount = 8;

// Expects an opened statement standing on its first row, and leaves it at the end. An empty result
// writes no line at all.
void writeAll(ExchangeContext& ctx, db::Statement& q, int columns = -1) {
    RecordLine line(q, ctx.regional(), columns);
    for (; !q.atEnd(); q.next()) ctx.connection.writeLineUtf8(line.build());
}

}  // namespace

// An exact comparison: "0", "2", an empty text and even "1" with a space all give the global
// values.
Values ValuesOf(const QString& warehouseMode) {
    return warehouseMode == QLatin1String("1") ? Values::PerWarehouse : Values::Global;
}

// The row limit stands after select in one dialect and at the end in the other, so both places are
// filled. The text has no space at either place; the dialect's pieces must bring their own.
QString InterfaceCodeExpression(const db::Dialect& d) {
    return QStringLiteral("(select %1s.iface from %2 s order by s.IDN%3)").arg(d.top1(), d.table("SETTING"), d.limit1());
}

// goodsKey is put into the SQL text as an expression of the outer query, such as "g.IDN", and
// never bound; a key value from a terminal does not belong here.
QString UnitCountExpression(const db::Dialect& d, const QString& goodsKey, UnitCount unitCount) {
    const QString count = QStringLiteral(
                              "(select count(*) from %1 bu join %2 b on b.BARCODE = bu.BARCODE where b.IDN = %3)")
                              .arg(d.table("BARCODES_UNIT"), d.table("BARCODES"), goodsKey);
    if (unitCount == UnitCount::Always) return count;
    // The coalesce covers a missing settings row and a null code: both count as 0, which is not
    // 777, so the real count is returned.
    return QStringLiteral("case when coalesce(%1, 0) = 777 then 0 else %2 end").arg(InterfaceCodeExpression(d), count);
}

// The unit count is appended last, so the form without it has the same first 41 fields in the same
// places.
std::vector<Field> GoodsRecordFields(const db::Dialect& d, Values values, UnitCount unitCount) {
    std::vector<Field> fields;
    for (const FieldSource& f : kFields)
        fields.emplace_back(QString::fromLatin1(f.name),
                            QString::fromLatin1(values == Values::PerWarehouse ? f.perWarehouse : f.global));
    if (unitCount != UnitCount::None)
        fields.emplace_back(QStringLiteral("BARCODES_UNIT_COUNT"),
                            UnitCountExpression(d, QStringLiteral("g.IDN"), unitCount));
    return fields;
}

// Every join is a left join, so an item without a group, a staff member or warehouse rows still
// gives a record. The text ends without a space; whatever follows must start with one.
QString GoodsRecordFrom(const db::Dialect& d, Values values) {
    QString from = QStringLiteral("from ") + d.table("GOODS") + QStringLiteral(" g ");
    if (values == Values::PerWarehouse) {
        // The warehouse is tested in the join conditions: in a where clause the test would drop
        // items that have no row for it. The join to p must follow sl, whose IDN_USER it uses.
        from += QStringLiteral(
                    "left join %1 gw on gw.IDN_GOODS = g.IDN and gw.IDN_WAREHOUSE = ? "
                    "left join %2 sl on sl.IDN_GOODS = g.IDN and sl.IDN_WAREHOUSE = ? "
                    "left join %3 rk on rk.IDN_GOODS = g.IDN and rk.IDN_WAREHOUSE = ? "
                    "left join %4 p on p.IDN = sl.IDN_USER ")
                    .arg(d.table("GOODS_WAREHOUSE"), d.table("GOODS_SHELF_LIFE"), d.table("GOODS_WAREHOUSE_RISK"),
                         d.table("PERSONAL"));
    } else {
        from += QStringLiteral("left join %1 p on p.IDN = g.IDN_USER ").arg(d.table("PERSONAL"));
    }
    return from + QStringLiteral("left join %1 gg on gg.IDN = g.IDN_GOODS_GROUP").arg(d.table("GOODS_GROUP"));
}

QString GoodsRecordSelect(const db::Dialect& d, Values values, UnitCount unitCount) {
    return QStringLiteral("select ") + selectList(GoodsRecordFields(d, values, unitCount)) + u' ' +
           GoodsRecordFrom(d, values);
}

// Call it before binding the goods key. The global form has no warehouse placeholder, so there it
// binds nothing and the key becomes the first parameter.
void BindRecordWarehouse(db::Statement& q, Values values, const QString& warehouse) {
    if (values != Values::PerWarehouse) return;
    // One for each of gw, sl and rk; a further join on the warehouse needs the count raised.
    for (int i = 0; i < 3; ++i) q.addText(warehouse);
}

db::StatementList GoodsRecordStatements() {
    const QString f = QStringLiteral("goods record");
    return {
        {f, QStringLiteral("goods record by key"), recordById(Values::Global)},
        {f, QStringLiteral("goods record by key, per warehouse"), recordById(Values::PerWarehouse)},
        {f, QStringLiteral("shelf-life rules with group fallback"), shelfLifeRules()},
        {f, QStringLiteral("group chain"), groupChain()},
        {f, QStringLiteral("barcodes of goods"), barcodesOfGoods()},
        {f, QStringLiteral("barcode units of goods"), unitsOfGoods()},
    };
}

void OpenGoodsRecord(ExchangeContext& ctx, db::Statement& q, const QString& idn, bool buffered) {
    const Values values = ValuesOf(ctx);
    q.setText(recordById(values));
    // The caller may pass a statement it has used before; parameters left from the last item would
    // shift the new ones out of place.
    q.clearParameters();
    BindRecordWarehouse(q, values, ctx.deviceWarehouse);
    q.addText(idn);
    // Set before opening, so the context already holds the text if opening raises.
    ctx.sqlText = q.text();
    if (buffered) q.openBuffered();
    else q.open();
}

void WriteShelfLifeRules(ExchangeContext& ctx, const QString& goodsIdn) {
    db::Statement q(ctx.dependentDatabase());
    q.setText(shelfLifeRules());
    // One for each placeholder of shelfLifeRules(), all of them the same goods key.
    for (int i = 0; i < 3; ++i) q.addText(goodsIdn);
    ctx.open(q);
    writeAll(ctx, q);
}

// onGroup may be empty. It is called after the group's line has been written and while q is still
// open, so it should not count on the dependent connection being free.
void WriteGroupChain(ExchangeContext& ctx, const QString& groupIdn, const std::function<void(const QString&)>& onGroup) {
    db::Statement q(ctx.dependentDatabase());
    q.setText(groupChain());
    q.addText(groupIdn);
    ctx.open(q);
    RecordLine line(q, ctx.regional());
    for (; !q.atEnd(); q.next()) {
        ctx.connection.writeLineUtf8(line.build());
        if (onGroup) onGroup(q.field(0).asText());
    }
}

void WriteBarcodeRecords(ExchangeContext& ctx, const QString& goodsIdn) {
    db::Statement q(ctx.dependentDatabase());
    q.setText(barcodesOfGoods());
    q.addText(goodsIdn);
    ctx.open(q);
    writeAll(ctx, q);
}

void WriteBarcodeUnitRecords(ExchangeContext& ctx, const QString& goodsIdn) {
    db::Statement q(ctx.dependentDatabase());
    q.setText(unitsOfGoods());
    q.addText(goodsIdn);
    ctx.open(q);
    // The column limit leaves out MERGE_KEY, the ninth column, which is there for the merge in
    // WriteBarcodesWithUnits().
    writeAll(ctx, q, kUnitFieldCount);
}

// Walks two results in step, both sorted by barcode, instead of running a unit query per barcode.
// With barcodes A, B, C and unit rows for A, A, C, the blocks hold two, no and one unit lines.
void WriteBarcodesWithUnits(ExchangeContext& ctx, const QString& goodsIdn, const BarcodeUnitBlocks& blocks) {
    db::Connection& connection = ctx.dependentDatabase();
    // Read whole, so the units can be read from the same connection meanwhile.
    db::Statement barcodes(connection);
    barcodes.setText(barcodesOfGoods());
    barcodes.addText(goodsIdn);
    ctx.sqlText = barcodes.text();
    barcodes.openBuffered();

    // Opened once for all barcodes, and not at all when the item has none. An exception from
    // opening goes to the caller before any line is written; one from reading units is answered in
    // the loop.
    KeyedRows units(ctx, connection);
    if (blocks.units && !barcodes.atEnd())
        units.open(unitsOfGoods(), [&](db::Statement& q) { q.addText(goodsIdn); });
    RecordLine line(barcodes, ctx.regional());
    for (; !barcodes.atEnd(); barcodes.next()) {
        ctx.connection.writeLineUtf8(line.build());
        if (!blocks.units) continue;
        // Column 1 is BARCODE; a null one is looked up as an empty key.
        const std::string barcode = KeyText(barcodes.value(1)).value_or(std::string());
        blocks.lines.begin.write(ctx);
        try {
            units.write(barcode);
        } catch (const std::exception& e) {
            // The failure text takes the place of the block's end line. The unit rows are finished
            // here, and the loop goes on so that the remaining barcodes are still sent.
            AnswerFailure(ctx, blocks.unitError, e);
            units.finish();
            continue;
        }
        blocks.lines.end.write(ctx);
    }
}

}  // namespace zldr::goods
