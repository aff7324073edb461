/*
 * Answers the terminal's price requests: one goods item with its details, the lines of a stored
 * document, a dialogue that prices one goods item after another, and a search by name. Each
 * handler first settles the warehouse mode, which decides whether prices come from GOODS or from
 * GOODS_WAREHOUSE. It then picks the matching text from statements(), binds values in the order of
 * the placeholders and writes the rows. On SQLite the name search can draw its candidates from a
 * name index, and it falls back to the plain scan when the index cannot be used.
 */
#include "handlers/prices.h"

#include "handlers/document_common.h"
#include "handlers/goods_record.h"
#include "handlers/record_stream.h"
#include "db/name_index.h"
#include "db/sql.h"
#include "host/listener.h"
#include "protocol/exchange_context.h"
#include "protocol/formats.h"
#include "protocol/record.h"
#include "protocol/warehouse_mode.h"

namespace zldr {

namespace {

using goods::Values;

// The value that ends the GETNEWPRICEFORNEW_DOC dialogue when it arrives in place of a goods id.
const QString kAllIdnGoods = QStringLiteral("ALL_IDN_GOODS");

// The fields of a document line's price (with the line's own columns after them), by
// type, the second of the date and the next, and number.
QString docPriceSelect(const db::Dialect& d, Values v) {
    // The per-warehouse form has one placeholder more, and it comes first because the join stands
    // before the where clause: warehouse, type, date bounds, number. The left join keeps lines
    // whose goods have no row for that warehouse and gives them price 0 and balance 0. The global
    // form reports balance 0 for every line.
    const bool perWarehouse = v == Values::PerWarehouse;
    return QStringLiteral(
               "select l.IDN, l.LINENUM, %1 as PRICE, %2 as BALANCE, l.UNIT_NM, l.AUTOASSEMBL, l.CODE_PERSONAL_INS, "
               "l.SCAN_GOODS, l.GOODS_SHOWCASE, l.HGOODS_SHOWCASE, l.PRICE_SHOWCASE, l.HPRICE_SHOWCASE, "
               "l.DOC_OWNER_NUMBER, coalesce(l.SN_STOR, 0) as SN_STOR, l.COUNT_PACK "
               "from %3 l join %4 g on g.IDN = l.IDN %5"
               "where l.TYPE = ? and %6 and l.NUMBER = ?")
        .arg(perWarehouse ? QStringLiteral("coalesce(gw.PRICE, 0)") : QStringLiteral("coalesce(g.PRICE, 0)"),
             perWarehouse ? QStringLiteral("coalesce(gw.BALANCE, 0)") : QStringLiteral("0"), d.table("DOC_LINE"),
             d.table("GOODS"),
             perWarehouse ? QStringLiteral("left join %1 gw on gw.IDN_GOODS = g.IDN and gw.IDN_WAREHOUSE = ? ")
                                .arg(d.table("GOODS_WAREHOUSE"))
                          : QString(),
             DateInSecond(d, QStringLiteral("l.DATE")));
}

// The given group (whether or not it has a row) and its descendants; the walk stops at a
// group already on its path and after 100 levels.
QString descendantsCte(const db::Dialect& d) {
    // PATH holds the ids walked so far between bars, so that id 1 is not found inside |12|. The
    // start group is not in its own path: if A and B are each other's parent, the walk from A
    // gives "|", "|B|" and "|B|A|", then refuses B. A is listed twice, which does no harm because
    // the result is used only in an "in" test. The level limit allows 99 recursive steps, within
    // SQL Server's default limit of 100, beyond which the statement would fail.
    return QStringLiteral(
               "with grp (IDN, LVL, PATH) as ("
               "select cast(? as varchar(36)), 1, %1 "
               "union all "
               "select c.IDN, p.LVL + 1, %2 from grp p join %3 c on c.IDN_PARENT = p.IDN "
               "where not (%4) and p.LVL < 100) ")
        .arg(d.growingText(QStringLiteral("'|'")), d.growingText(d.cat({QStringLiteral("p.PATH"), QStringLiteral("c.IDN"),
                                                                        QStringLiteral("'|'")})),
             d.table("GOODS_GROUP"),
             d.contains(QStringLiteral("p.PATH"), d.cat({QStringLiteral("'|'"), QStringLiteral("c.IDN"), QStringLiteral("'|'")})));
}

// The values serve as indexes into Statements::byName and byNameIndexed, so their order must match
// the order of the elements there.
enum class NameForm { Warehouse, WarehouseGroup, Global };

// The embedded database's name search takes its candidates from the name index: the goods
// whose entry holds every literal run of the pattern (db::NameIndexQuery), the goods whose
// entry is not renewed yet, and, should the triggers that record changes of GOODS be gone
// (another program made the table anew), every goods item. The guard stands first in a
// cross join, which keeps its place in the loops: with the triggers there it yields no row
// and GOODS is not read at all. The LIKE filter stays, so the answers are the scan's.
QString nameCandidates() {
    // Three sources are joined. If only two of the three triggers exist, the count is 2, the guard
    // yields its one row and the cross join adds the id of every goods item. The only placeholder
    // is the index query, which is why it is bound just before the LIKE pattern.
    return QStringLiteral(
               "g.IDN in (select n.IDN from %1 n where n.ID in (select rowid from %2 where %2 match ?) "
               "union all select s.IDN from %3 s "
               "union all select a.IDN from (select 1 as NONE where (select count(*) from sqlite_master "
               "where type = 'trigger' and tbl_name = 'GOODS' and name in ('%4', '%5', '%6')) < 3) x cross join GOODS a) ")
        .arg(QLatin1String(db::kNameIndexKeys), QLatin1String(db::kNameIndexTable), QLatin1String(db::kNameIndexPending),
             QLatin1String(db::kNameIndexTriggers[0]), QLatin1String(db::kNameIndexTriggers[1]),
             QLatin1String(db::kNameIndexTriggers[2]));
}

// (warehouse,) (group,) [index query,] pattern; indexed: the embedded database's form
// with the name index.
QString byNameSelect(const db::Dialect& d, NameForm form, bool indexed = false) {
    // Placeholders appear in the order group, warehouse, index query, pattern, each present only
    // in the forms that use it. The group leads because its "with" clause must open the statement.
    const bool global = form == NameForm::Global;
    QString s = form == NameForm::WarehouseGroup ? descendantsCte(d) : QString();
    s += QStringLiteral("select coalesce(g.SN, 0) as SN, g.NAME, g.IDN, g.ARTICUL, g.TNGWGHT, %1 as PRICE, %2 as BALANCE from %3 g ")
             .arg(global ? QStringLiteral("coalesce(g.PRICE, 0)") : QStringLiteral("coalesce(gw.PRICE, 0)"),
                  global ? QStringLiteral("0") : QStringLiteral("coalesce(gw.BALANCE, 0)"), d.table("GOODS"));
    // A left join, so goods that match the name but have no row for the warehouse are still
    // listed, with price 0 and balance 0.
    if (!global)
        s += QStringLiteral("left join %1 gw on gw.IDN_GOODS = g.IDN and gw.IDN_WAREHOUSE = ? ").arg(d.table("GOODS_WAREHOUSE"));
    // Only the column is put in upper case here; the caller must pass a pattern that is already in
    // upper case.
    s += QStringLiteral("where ") + (indexed ? nameCandidates() + QStringLiteral("and ") : QString()) +
         QStringLiteral("upper(g.NAME) like ? ");
    if (form == NameForm::WarehouseGroup) s += QStringLiteral("and g.IDN_GOODS_GROUP in (select IDN from grp) ");
    return s + QStringLiteral("order by upper(g.NAME)");
}

// Every SQL text of these handlers, built once and then only read. docPrices is indexed 0 for
// global and 1 for per warehouse; the name searches are indexed by NameForm.
struct Statements {
    db::Sql docPrices[2] = {db::Sql::forBoth([](const db::Dialect& d) { return docPriceSelect(d, Values::Global); }),
                            db::Sql::forBoth([](const db::Dialect& d) { return docPriceSelect(d, Values::PerWarehouse); })};

    // The price list of the dialogue: the goods of the device warehouse, or all goods.
    db::Sql listHasGoodsGlobal = db::Sql::forBoth([](const db::Dialect& d) {
        // SQL Server limits rows with TOP after "select" and SQLite with LIMIT at the end, so the
        // text keeps a place for each. One row is enough, as the caller only asks whether there is
        // any.
        return QStringLiteral("select %1g.IDN from %2 g%3").arg(d.top1(), d.table("GOODS"), d.limit1());
    });
    db::Sql listHasGoodsWarehouse = db::Sql::forBoth([](const db::Dialect& d) {
        return QStringLiteral("select %1gw.IDN_GOODS from %2 gw where gw.IDN_WAREHOUSE = ?%3")
            .arg(d.top1(), d.table("GOODS_WAREHOUSE"), d.limit1());
    });
    db::Sql listPriceGlobal = db::Sql::forBoth([](const db::Dialect& d) {
        // IDN must stay the first column in this text and in the warehouse one: the dialogue
        // compares field 0 with the id the terminal sent.
        return QStringLiteral("select g.IDN, coalesce(g.PRICE, 0) as PRICE, coalesce(g.BALANCE, 0) as BALANCE from %1 g where g.IDN = ?")
            .arg(d.table("GOODS"));
    });
    db::Sql listPriceWarehouse = db::Sql::forBoth([](const db::Dialect& d) {
        // There is no join to GOODS here, so goods without a row for the warehouse give no record
        // and are answered with NONE_GOODS, not with price 0.
        return QStringLiteral(
                   "select gw.IDN_GOODS as IDN, coalesce(gw.PRICE, 0) as PRICE, coalesce(gw.BALANCE, 0) as BALANCE "
                   "from %1 gw where gw.IDN_WAREHOUSE = ? and gw.IDN_GOODS = ?")
            .arg(d.table("GOODS_WAREHOUSE"));
    });

    db::Sql byName[3] = {db::Sql::forBoth([](const db::Dialect& d) { return byNameSelect(d, NameForm::Warehouse); }),
                         db::Sql::forBoth([](const db::Dialect& d) { return byNameSelect(d, NameForm::WarehouseGroup); }),
                         db::Sql::forBoth([](const db::Dialect& d) { return byNameSelect(d, NameForm::Global); })};
    // The SQL Server text is left empty. GetGoodsByName picks these only with a non-empty index
    // query, which it builds on SQLite alone.
    db::Sql byNameIndexed[3] = {
        db::Sql{{}, byNameSelect(db::Dialect(db::Engine::Sqlite), NameForm::Warehouse, true)},
        db::Sql{{}, byNameSelect(db::Dialect(db::Engine::Sqlite), NameForm::WarehouseGroup, true)},
        db::Sql{{}, byNameSelect(db::Dialect(db::Engine::Sqlite), NameForm::Global, true)}};
    // The tables the indexed form reads; a database whose schema worker has not made them
    // yet is searched the plain way.
    db::Sql nameIndexPresent = db::Sql{
        {}, QStringLiteral("select count(*) as PRESENT from sqlite_master where type = 'table' and name in ('%1', '%2', '%3')")
                .arg(QLatin1String(db::kNameIndexTable), QLatin1String(db::kNameIndexKeys), QLatin1String(db::kNameIndexPending))};
};

const Statements& statements() {
    // Built on the first call; C++ makes the initialization of a local static happen once even
    // when several threads arrive together.
    static const Statements s;
    return s;
}

// The warehouse mode of the terminal named in the command suffix; "0" without a suffix.
void resolveMode(ExchangeContext& ctx, const char* commandWord) {
    // The underscore belongs to the test: "GETNEWPRICEGOODS_" plus a suffix resolves the mode,
    // while the bare word takes the other branch.
    if (ctx.commandLine.startsWith(QLatin1String(commandWord) + u'_')) {
        ResolveWarehouseMode(ctx);
    } else {
        ctx.warehouseMode = QStringLiteral("0");
        // An empty device warehouse is what makes GetNewPriceForNewDoc use the prices of GOODS, so
        // it is cleared along with the mode.
        ctx.deviceWarehouse.clear();
    }
}

// Sends the goods record first, then its shelf life, group and barcode blocks in that order. An
// unknown id is answered with a single NOIDN line and no blocks.
void GetNewPriceGoods(ExchangeContext& ctx) {
    resolveMode(ctx, "GETNEWPRICEGOODS");
    const QString idn = TagValue(ctx.requestLine, QStringLiteral("IDN"));
    db::Statement record(ctx.database());
    goods::OpenGoodsRecord(ctx, record, idn, true);
    if (record.atEnd()) {
        ctx.writeAndLog(QStringLiteral("<NOIDN_GETNEWPRICEGOODS>") + idn + QStringLiteral("</NOIDN_GETNEWPRICEGOODS>"));
        return;
    }
    // Zero-based column positions in the record that OpenGoodsRecord selects; they must follow any
    // change to its column order.
    constexpr int kIdn = 1, kGroup = 9, kUnitCount = 41;
    RecordLine line(record, ctx.regional());
    ctx.connection.writeLineUtf8(line.build());
    // The values the blocks need are copied out here because the record is closed before the
    // blocks run.
    const QString goodsIdn = record.field(kIdn).asText();
    const QString group = record.field(kGroup).asText();
    const qint64 unitCount = record.field(kUnitCount).asInt();
    record.close();

    // Each block that fails is answered inline; the next block follows.
    static const BlockLines life(QStringLiteral("LIFE_FOR_GOODS")), groups(QStringLiteral("GROUP_FOR_GOODS")),
        barcodes(QStringLiteral("BARCODES_FOR_GOODS_PRICE"));
    life.begin.write(ctx);
    // The end line stands inside the try, after the rows, so a block whose rows fail gets the ERR
    // answer in place of its end line. The begin line is outside, so a failure to write it leaves
    // the handler.
    try {
        goods::WriteShelfLifeRules(ctx, goodsIdn);
        life.end.write(ctx);
    } catch (const std::exception& e) {
        AnswerFailure(ctx, QStringLiteral("ERR_LIFE_FOR_GOODS"), e);
    }
    groups.begin.write(ctx);
    try {
        // Goods without a group still get the begin and end lines, with nothing between them.
        if (!group.isEmpty()) goods::WriteGroupChain(ctx, group);
        groups.end.write(ctx);
    } catch (const std::exception& e) {
        AnswerFailure(ctx, QStringLiteral("ERR_GROUP_FOR_GOODS"), e);
    }
    // Without units the reply stops here: not even an empty barcode block is sent.
    if (unitCount <= 0) return;
    static const goods::BarcodeUnitBlocks units{true, BlockLines(QStringLiteral("BARCODES_UNIT_FOR_GOODS_PRICE")),
                                                QStringLiteral("ERR_BARCODES_UNIT_FOR_GOODS_PRICE")};
    barcodes.begin.write(ctx);
    try {
        goods::WriteBarcodesWithUnits(ctx, goodsIdn, units);
        barcodes.end.write(ctx);
    } catch (const std::exception& e) {
        AnswerFailure(ctx, QStringLiteral("ERR_BARCODES_FOR_GOODS_PRICE"), e);
    }
}

// Writes the current prices for all lines of one document, found by type, number and date. A date
// that cannot be parsed throws before the query is prepared.
void GetNewPriceForDoc(ExchangeContext& ctx) {
    resolveMode(ctx, "GETNEWPRICEFORDOC");
    const QString type = TagValue(ctx.requestLine, QStringLiteral("TYPE"));
    const QString number = TagValue(ctx.requestLine, QStringLiteral("NUMBER"));
    // Lines are matched to the second: "5.3.2024 9:07" finds lines of 05.03.2024 09:07:00.
    const QDateTime date = ParseTerminalDateTime(TagValue(ctx.requestLine, QStringLiteral("DATE")));

    const Values values = goods::ValuesOf(ctx);
    db::Statement q(ctx.database());
    q.setText(statements().docPrices[values == Values::PerWarehouse ? 1 : 0]);
    // The warehouse goes first because its placeholder is in the join, ahead of those in the where
    // clause.
    if (values == Values::PerWarehouse) q.addText(ctx.deviceWarehouse);
    q.addText(type);
    BindSecond(q, date);
    q.addText(number);
    ctx.log(q.text());
    ctx.open(q);
    ctx.writeRecords(q);
    ctx.write(QStringLiteral("<ALL_GETNEWPRICEFORDOC>"));
}

// Prices goods one at a time: each pass looks up the current id, answers it, then waits for the
// terminal's next line. The dialogue ends on ALL_IDN_GOODS, on a stopped exchange or when reading
// the next line fails with a LineError.
void GetNewPriceForNewDoc(ExchangeContext& ctx) {
    resolveMode(ctx, "GETNEWPRICEFORNEW_DOC");
    QString value = TagValue(ctx.requestLine, QStringLiteral("IDN_GOODS"));
    // A dialogue that opens with the closing value ends at once, with no reply.
    if (value == kAllIdnGoods) return;

    const Statements& s = statements();
    const QString& warehouse = ctx.deviceWarehouse;
    const bool perWarehouse = !warehouse.isEmpty();
    db::Statement q(ctx.database());
    // This first query tells an empty price list, answered once and ending the dialogue, from a
    // single unknown id, answered with NONE_GOODS while the dialogue goes on.
    q.setText(perWarehouse ? s.listHasGoodsWarehouse : s.listHasGoodsGlobal);
    if (perWarehouse) q.addText(warehouse);
    ctx.open(q);
    const bool listEmpty = q.atEnd();
    q.close();
    if (listEmpty) {
        ctx.write(QStringLiteral("ALL_GETNEWPRICEFORNEW_DOC"));
        return;
    }

    // One keyed look-up per request instead of the whole list in memory.
    q.setText(perWarehouse ? s.listPriceWarehouse : s.listPriceGlobal);
    ctx.log(q.text());
    std::optional<RecordLine> line;
    while (value != kAllIdnGoods) {
        // Checked once per pass, before the database is asked again; the wait in ctx.read()
        // further down is not covered by this test.
        if (ctx.stopped()) return;
        // The same statement serves every pass, so the previous id has to be dropped before the
        // new values are bound, or they would be added after it.
        q.clearParameters();
        if (perWarehouse) q.addText(warehouse);
        q.addText(value);
        ctx.open(q);
        // Exact and case-sensitive, whatever the database's collation matches.
        while (!q.atEnd() && q.field(0).asText() != value) q.next();
        if (q.atEnd()) {
            ctx.write(QStringLiteral("NONE_GOODS"));
        } else {
            // Created at the first id found, when q has an open result, and reused for later ones.
            // It works on q itself, so q must outlive it.
            if (!line) line.emplace(q, ctx.regional());
            ctx.connection.writeLineUtf8(line->build());
        }
        // Closed before waiting for the terminal, so no result stays open for as long as the
        // answer takes.
        q.close();
        // Only the read is guarded: a LineError raised while writing the answer above is not
        // caught here.
        try {
            value = TagValue(ctx.read(), QStringLiteral("IDN_GOODS"));
        } catch (const LineError&) {
            // The terminal ended the dialogue by closing: nothing is left to answer.
            ctx.log(QStringLiteral("GETNEWPRICEFORNEW_DOC: терминал закрыл соединение до ALL_IDN_GOODS"));
            return;
        }
    }
}

// Lists goods whose name contains the given text, ignoring case. The command is accepted only with
// its underscore, so the mode is resolved without the check made in resolveMode.
void GetGoodsByName(ExchangeContext& ctx) {
    ResolveWarehouseMode(ctx);
    // "milk" becomes "%MILK%". A % or _ inside the text keeps its LIKE meaning.
    const QString pattern = u'%' + TagValue(ctx.requestLine, QStringLiteral("NAME")).toUpper() + u'%';
    const QString group = TagValue(ctx.requestLine, QStringLiteral("IDN_GOODS_GROUP"));
    const QString& warehouse = ctx.deviceWarehouse;
    // The group narrows the search only together with a warehouse; without one it is ignored and
    // the global form is used.
    const NameForm form =
        warehouse.isEmpty() ? NameForm::Global : group.isEmpty() ? NameForm::Warehouse : NameForm::WarehouseGroup;

    const Statements& s = statements();
    db::Connection& c = ctx.database();
    QString indexQuery;
    // From here on an empty indexQuery means the plain scan. It stays empty on other engines, when
    // the pattern gives no index query, or when the index tables are not all there.
    if (c.engine() == db::Engine::Sqlite) {
        indexQuery = db::NameIndexQuery(pattern);
        if (!indexQuery.isEmpty()) {
            db::Statement present(c);
            present.setText(s.nameIndexPresent);
            ctx.open(present);
            // count(*) always returns one row, so the field is read without testing for the end.
            // With two of the three tables present the count is 2 and the plain form is used, as
            // the indexed one would fail on the missing table.
            if (present.field(0).asInt() != 3) indexQuery.clear();
        }
    }
    db::Statement q(c);
    q.setText(indexQuery.isEmpty() ? s.byName[int(form)] : s.byNameIndexed[int(form)]);
    // The binds follow the placeholders of byNameSelect. A group search with the index binds
    // group, warehouse, index query, pattern; a global search without it binds the pattern alone.
    if (form == NameForm::WarehouseGroup) q.addText(group);
    if (form != NameForm::Global) q.addText(warehouse);
    if (!indexQuery.isEmpty()) q.addText(indexQuery);
    q.addText(pattern);
    ctx.log(q.text());
    ctx.open(q);
    ctx.writeRecords(q);
    ctx.writeAndLog(QStringLiteral("<ALL_GETGOODSBYNAME>"));
}

}  // namespace

// Lists each text under a readable name. The array positions must agree with the NameForm order
// and with 0 for global, 1 for per warehouse in docPrices.
db::StatementList PriceStatements() {
    const QString f = QStringLiteral("prices");
    const Statements& s = statements();
    return {
        {f, QStringLiteral("prices of document lines"), s.docPrices[0]},
        {f, QStringLiteral("prices of document lines, per warehouse"), s.docPrices[1]},
        {f, QStringLiteral("price list has goods"), s.listHasGoodsGlobal},
        {f, QStringLiteral("price list has goods, per warehouse"), s.listHasGoodsWarehouse},
        {f, QStringLiteral("price of one goods item"), s.listPriceGlobal},
        {f, QStringLiteral("price of one goods item, per warehouse"), s.listPriceWarehouse},
        {f, QStringLiteral("goods by name, per warehouse"), s.byName[0]},
        {f, QStringLiteral("goods by name in a group tree, per warehouse"), s.byName[1]},
        {f, QStringLiteral("goods by name"), s.byName[2]},
        {f, QStringLiteral("goods by name, per warehouse, name index"), s.byNameIndexed[0]},
        {f, QStringLiteral("goods by name in a group tree, per warehouse, name index"), s.byNameIndexed[1]},
        {f, QStringLiteral("goods by name, name index"), s.byNameIndexed[2]},
        {f, QStringLiteral("name index present"), s.nameIndexPresent},
    };
}

// The first three commands are accepted as the bare word or with an underscore and suffix, the two
// cases resolveMode tells apart. The name search has no bare form.
std::vector<CommandRow> PriceCommands() {
    return {
        {.number = 4, .name = "GETNEWPRICEGOODS", .rules = {Exact("GETNEWPRICEGOODS"), Prefix("GETNEWPRICEGOODS_")},
         .tag = "GETNEWPRICEGOODS", .handler = &GetNewPriceGoods},
        {.number = 5, .name = "GETNEWPRICEFORDOC", .rules = {Exact("GETNEWPRICEFORDOC"), Prefix("GETNEWPRICEFORDOC_")},
         .tag = "GETNEWPRICEFORDOC", .handler = &GetNewPriceForDoc},
        {.number = 6, .name = "GETNEWPRICEFORNEW_DOC",
         .rules = {Exact("GETNEWPRICEFORNEW_DOC"), Prefix("GETNEWPRICEFORNEW_DOC_")}, .tag = "GETNEWPRICEFORNEW_DOC",
         .handler = &GetNewPriceForNewDoc},
        {.number = 7, .name = "GETGOODSBYNAME", .rules = {Prefix("GETGOODSBYNAME_")}, .tag = "GETGOODSBYNAME",
         .handler = &GetGoodsByName},
    };
}

}  // namespace zldr
