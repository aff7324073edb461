#include "handlers/catalogue.h"

#include "db/sql.h"
#include "handlers/catalogue_documents.h"
#include "handlers/document_common.h"
#include "handlers/goods_record.h"
#include "handlers/record_stream.h"
#include "protocol/command_line.h"
#include "protocol/exchange_context.h"
#include "protocol/record.h"
#include "protocol/warehouse_mode.h"

#include <functional>
#include <optional>

namespace zldr {

using catalogue::CommandBlock;
using catalogue::TradePointFilter;
using goods::Values;

const QStringList& DownloadKindList() {
    static const QStringList kinds = {
        "PERSONAL", "GOODS", "BARCODES", "NEW_DOC_HEADER_IN", "NEW_DOC_HEADER_OUT",
        "NEW_DOC_HEADER_REVAL", "NEW_DOC_HEADER_INV", "GOODS_LOAD_IDN", "GOODS_LOAD_BARCODES",
        "GOODS_LOAD_ARTICUL", "TRADEPOINT_OUT", "UNITS", "ENT", "WAREHOUSE",
        "NEW_DOC_HEADER_ORDER", "NEW_DOC_HEADER_MOVE", "PACK", "TRADEPOINT_IN", "GOODS_GROUP",
        "DOC_DSCRN", "LIFE_GOODS", "NEW_DOC_HEADER_SPISANIE", "NEW_DOC_HEADER_VOZVRATWAR",
        "NEW_DOC_HEADER_VOZVRATENT", "NEW_DOC_HEADER_PRIYOMWAR", "NEW_DOC_HEADER_PRIYOMENT",
        "NEW_DOC_HEADER_AVLBGOODS"};
    return kinds;
}

// Reduces a command line to its kind by testing names in a fixed order; the first match wins.
// "PERSONAL_7" gives PERSONAL and "UNITS_7" gives UNITS, while a line that matches nothing comes
// back unchanged, so the caller has to check the result against DownloadKindList().
QString DownloadKindOf(const QString& line) {
    if (line == QLatin1String("PERSONAL") || line.startsWith(QLatin1String("PERSONAL_"))) return QStringLiteral("PERSONAL");
    // Lines such as "GOODS_GROUP_7" also begin with "GOODS_", so they are kept out here and reach
    // the loop below.
    if (line == QLatin1String("GOODS") ||
        (line.startsWith(QLatin1String("GOODS_")) && !line.contains(QLatin1String("GOODS_GROUP_"))))
        return QStringLiteral("GOODS");
    for (const char* kind : {"PACK", "UNITS", "WAREHOUSE", "ENT", "GOODS_GROUP", "DOC_DSCRN", "LIFE_GOODS"})
        if (line.startsWith(QLatin1String(kind) + u'_')) return QString::fromLatin1(kind);
    // In this order: a line holding "NEW_DOC_HEADER_INV" also holds "NEW_DOC_HEADER_IN".
    for (const char* kind : {"NEW_DOC_HEADER_SPISANIE", "NEW_DOC_HEADER_VOZVRATWAR", "NEW_DOC_HEADER_VOZVRATENT",
                             "NEW_DOC_HEADER_PRIYOMWAR", "NEW_DOC_HEADER_AVLBGOODS", "NEW_DOC_HEADER_PRIYOMENT",
                             "NEW_DOC_HEADER_INV", "NEW_DOC_HEADER_IN", "NEW_DOC_HEADER_ORDER", "NEW_DOC_HEADER_MOVE",
                             "NEW_DOC_HEADER_OUT", "NEW_DOC_HEADER_REVAL"}) {
        const QString k = QString::fromLatin1(kind);
        if (StartsWithFirst(line, k) || OccursAt5(line, k)) return k;
    }
    if (line.startsWith(QLatin1String("TRADEPOINT_IN"))) return QStringLiteral("TRADEPOINT_IN");
    if (line.startsWith(QLatin1String("TRADEPOINT_OUT"))) return QStringLiteral("TRADEPOINT_OUT");
    return line;
}

namespace catalogue {

// The whole command line goes into the name: "ERR_COUNT_" with the command "GOODS_7" gives
// "ERR_COUNT_GOODS_7".
QString CommandBlock(const ExchangeContext& ctx, const char* name) { return QLatin1String(name) + ctx.commandLine; }

void AnswerCountFailure(ExchangeContext& ctx, const std::exception& e) {
    AnswerFailure(ctx, CommandBlock(ctx, "ERR_COUNT_"), e);
}

void AnswerRecordsFailure(ExchangeContext& ctx, const std::exception& e) {
    AnswerFailure(ctx, CommandBlock(ctx, "END_SEL_"), e);
}

// False means that the failure has already been answered, so the caller must stop and write
// nothing more. ctx.open() leaves the statement on its first row, and a count has exactly one, so
// no next() is needed. The statement is destroyed at the end of the try block, before the caller
// opens the records on the same connection.
bool WriteCountLine(ExchangeContext& ctx, const db::Sql& sql, const Bind& bind) {
    try {
        db::Statement q(ctx.database());
        q.setText(sql);
        if (bind) bind(q);
        ctx.open(q);
        ctx.writeAndLog(ctx.rowToLine(q));
        return true;
    } catch (const std::exception& e) {
        AnswerCountFailure(ctx, e);
        return false;
    }
}

// IDN has to stay the first column, because downloadWithBlock() takes the key of a record from
// column 0. A null CAN_RETURN is sent as 0.
QString CounterpartyFields() {
    return QStringLiteral(
        "IDN, NM, SNM, EDRPOUINN, CODE, ADDRESS, NM_BANK, MFO_BANK, SETL_ACC_BANK, coalesce(CAN_RETURN, 0) as "
        "CAN_RETURN, 1 as GOODS_ENT_WAREHOUSE_RETURN");
}

}  // namespace catalogue

namespace {

using catalogue::Bind;

// ---- statements

// The goods (TTYPE 0) or packs (TTYPE 1) of a download: with a non-empty key, or, per
// warehouse, with a row of the warehouse. Takes TTYPE.
QString goodsCondition(Values values) {
    // A null TTYPE counts as 0, so such a row is goods. The test on gw.IDN turns the left join
    // into a filter: goods without a row for the asked warehouse drop out.
    return QStringLiteral(" where coalesce(g.TTYPE, 0) = ? and ") +
           (values == Values::PerWarehouse ? QStringLiteral("gw.IDN is not null") : QStringLiteral("g.IDN <> ''"));
}

// Those goods as g, with the dependent tables that joins add to them. Takes [warehouse,]
// TTYPE.
QString goodsOfDownload(const db::Dialect& d, Values values, const QString& joins) {
    QString s = QStringLiteral(" from %1 g %2").arg(d.table("GOODS"), joins);
    if (values == Values::PerWarehouse)
        s += QStringLiteral(" left join %1 gw on gw.IDN_GOODS = g.IDN and gw.IDN_WAREHOUSE = ?").arg(d.table("GOODS_WAREHOUSE"));
    return s + goodsCondition(values);
}

// Warehouses or goods groups reachable from the roots (no parent) through IDN_PARENT.
// Walking down a single-parent tree from its roots meets no cycle; the level limit
// guards against anything else.
QString treeCte(const db::Dialect& d, const char* table, const char* columns) {
    QStringList qualified;
    for (const QString& c : QString::fromLatin1(columns).split(QStringLiteral(", "))) qualified << QStringLiteral("x.") + c;
    return QStringLiteral(
               "tree (%1, LVL) as (select %2, 1 from %3 x where x.IDN_PARENT is null "
               "union all select %2, t.LVL + 1 from tree t join %3 x on x.IDN_PARENT = t.IDN "
               "where x.IDN <> t.IDN and t.LVL < 100)")
        .arg(QString::fromLatin1(columns), qualified.join(QStringLiteral(", ")), d.table(table));
}

// The barcodes, units and life statements each return MERGE_KEY and sort by g.IDN first, as
// records does. Changing the order of one alone would break the matching of dependent rows to
// their record.
struct GoodsSql {
    db::Sql count, records, barcodes, unitCount, units, life;
};

GoodsSql goodsSql(Values v) {
    GoodsSql s;
    s.count = db::Sql::forBoth([v](const db::Dialect& d) {
        QString from = QStringLiteral("select count(*) as COUNT from %1 g").arg(d.table("GOODS"));
        if (v == Values::PerWarehouse)
            from += QStringLiteral(" left join %1 gw on gw.IDN_GOODS = g.IDN and gw.IDN_WAREHOUSE = ?").arg(d.table("GOODS_WAREHOUSE"));
        return from + goodsCondition(v);
    });
    s.records = db::Sql::forBoth([v](const db::Dialect& d) {
        return goods::GoodsRecordSelect(d, v, goods::UnitCount::None) + goodsCondition(v) + QStringLiteral(" order by g.IDN");
    });
    // Walked from the goods in key order, so the rows come in the order of the records.
    s.barcodes = db::Sql::forBoth([v](const db::Dialect& d) {
        return QStringLiteral("select %1, g.IDN as MERGE_KEY").arg(goods::kBarcodeFields) +
               goodsOfDownload(d, v, QStringLiteral("%1 %2 b on b.IDN = g.IDN").arg(d.orderedJoin(), d.table("BARCODES"))) +
               QStringLiteral(" and b.IDN <> '' and b.BARCODE <> '' order by g.IDN, b.BARCODE");
    });
    auto units = [v](const db::Dialect& d) {
        return goodsOfDownload(d, v,
                               QStringLiteral("%1 %2 b on b.IDN = g.IDN %1 %3 bu on bu.BARCODE = b.BARCODE %1 %4 u on u.IDN = bu.IDN_UNITS")
                                   .arg(d.orderedJoin(), d.table("BARCODES"), d.table("BARCODES_UNIT"), d.table("UNITS")));
    };
    s.unitCount =
        db::Sql::forBoth([units](const db::Dialect& d) { return QStringLiteral("select count(*) as COUNT") + units(d); });
    s.units = db::Sql::forBoth([units](const db::Dialect& d) {
        return QStringLiteral("select %1, b.IDN as IDN_GOODS, g.IDN as MERGE_KEY").arg(goods::kUnitFields) +
               units(d) + QStringLiteral(" order by g.IDN, bu.BARCODE, bu.IDN_UNITS");
    });
    s.life = db::Sql::forBoth([v](const db::Dialect& d) {
        return QStringLiteral("select gl.IDN, gl.IDN_GOODS, gl.DISCNT_PRCNT, gl.CNT_DD, g.IDN as MERGE_KEY") +
               goodsOfDownload(d, v, QStringLiteral("join %1 gl on gl.IDN_GOODS = g.IDN").arg(d.table("GOODS_LIFE"))) +
               QStringLiteral(" and gl.DISCNT_PRCNT <> 0 and gl.CNT_DD <> 0 order by g.IDN, gl.DISCNT_PRCNT, gl.IDN");
    });
    return s;
}

// The count line of a plain catalogue: the rows of table that condition keeps.
db::Sql countOf(const char* table, const char* condition) {
    return db::Sql::forBoth([=](const db::Dialect& d) {
        return QStringLiteral("select count(*) as COUNT from %1 where %2").arg(d.table(table), QLatin1String(condition));
    });
}

struct TradePointSql {
    CollationSql count, records;
};

// Groups of active documents of a type for the warehouse (flag, warehouse, twice over).
TradePointSql tradePointSql(const char* type, const char* unknown, const char* warehouseColumn) {
    auto groups = [=](const db::Dialect& d, bool plainColumns) {
        const QString where = QStringLiteral("where %1 and %2 = %3 and (? = 0 or h.%4 = ?)")
                                  .arg(WaitingStatusFilter(d, plainColumns), CaseFolded(QStringLiteral("h.TYPE"), plainColumns),
                                       d.text(type), QLatin1String(warehouseColumn));
        const QString blank = QStringLiteral("ltrim(rtrim(coalesce(h.TRADEPOINT, '')))");
        return QStringLiteral(
                   "select 0 as P, %1 as TRADEPOINT, h.CAR_NUM, count(*) as CNT from %2 h %3 and %4 = '' group by h.CAR_NUM "
                   "union all "
                   "select 1 as P, h.TRADEPOINT, h.CAR_NUM, count(*) as CNT from %2 h %3 and %4 <> '' "
                   "group by h.TRADEPOINT, h.CAR_NUM")
            .arg(d.text(unknown), d.table("DOC_HEADER"), where, blank);
    };
    return {CollationSql::build([=](const db::Dialect& d, bool plainColumns) {
                return QStringLiteral("select count(*) as COUNT from (%1) x").arg(groups(d, plainColumns));
            }),
            CollationSql::build([=](const db::Dialect& d, bool plainColumns) {
                return groups(d, plainColumns) + " order by P, TRADEPOINT, CAR_NUM";
            })};
}

struct Sql {
    // Index 0 holds the Global statements and index 1 the PerWarehouse ones; downloadGoods() and
    // CatalogueStatements() rely on this order.
    GoodsSql goods[2] = {goodsSql(Values::Global), goodsSql(Values::PerWarehouse)};

    db::Sql personalCount = db::Sql::forBoth([](const db::Dialect& d) {
        return QStringLiteral("select count(*) as COUNT from %1 p").arg(d.table("PERSONAL"));
    });
    db::Sql personal = db::Sql::forBoth([](const db::Dialect& d) {
        return QStringLiteral(
                   "select p.IDN, p.CODE, p.NAME, null as IDN_WAREHOUSE, null as BARCODE, null as NM_WAREHOUSE "
                   "from %1 p order by upper(p.NAME)")
            .arg(d.table("PERSONAL"));
    });
    // Staff of the warehouse and staff of no warehouse at all (warehouse).
    static QString staffOfWarehouse(const db::Dialect& d) {
        return QStringLiteral(
                   "from %1 p left join %2 pw on pw.IDN_PERSONAL = p.IDN and pw.IDN_WAREHOUSE = ? "
                   "left join %3 w on w.IDN = pw.IDN_WAREHOUSE "
                   "where pw.IDN is not null or not exists (select 1 from %2 x where x.IDN_PERSONAL = p.IDN)")
            .arg(d.table("PERSONAL"), d.table("PERSONAL_WAREHOUSE"), d.table("WAREHOUSE"));
    }
    db::Sql personalOfWarehouseCount = db::Sql::forBoth([](const db::Dialect& d) {
        return QStringLiteral("select count(*) as COUNT ") + staffOfWarehouse(d);
    });
    db::Sql personalOfWarehouse = db::Sql::forBoth([](const db::Dialect& d) {
        return QStringLiteral(
                   "select p.IDN, p.CODE, p.NAME, pw.IDN_WAREHOUSE, pw.barcode as BARCODE, w.NM as NM_WAREHOUSE ") +
               staffOfWarehouse(d) + QStringLiteral(" order by upper(p.NAME)");
    });

    db::Sql barcodesCount = countOf("BARCODES", "IDN <> ''");
    db::Sql barcodes = db::Sql::forBoth([](const db::Dialect& d) {
        return QStringLiteral(
                   "select %1 from %2 b join %3 g on g.IDN = b.IDN "
                   "where coalesce(g.TTYPE, 0) = 0 and b.IDN <> '' and b.BARCODE <> '' order by b.IDN, b.BARCODE")
            .arg(goods::kBarcodeFields, d.table("BARCODES"), d.table("GOODS"));
    });

    db::Sql unitsCount = countOf("UNITS", "IDN <> ''");
    db::Sql units = db::Sql::forBoth([](const db::Dialect& d) {
        return QStringLiteral("select IDN, NM, SNM, CODE from %1 where IDN <> '' order by IDN").arg(d.table("UNITS"));
    });

    db::Sql entCount = countOf("ENT", "IDN <> ''");
    db::Sql ent = db::Sql::forBoth([](const db::Dialect& d) {
        return QStringLiteral("select %1 from %2 where IDN <> '' order by IDN").arg(catalogue::CounterpartyFields(), d.table("ENT"));
    });
    // Goods of each counterparty that may be returned from the warehouse, "IDN_GOODS" for
    // all of them (warehouse, warehouse).
    db::Sql entReturns = db::Sql::forBoth([](const db::Dialect& d) {
        return QStringLiteral(
                   "select x.IDN_GOODS, x.IDN_ENT, e.IDN as MERGE_KEY from ("
                   "select r.IDN_GOODS, r.IDN_ENT from %1 r where r.IDN_WAREHOUSE = ? "
                   "union select 'IDN_GOODS', w.IDN_ENT from %2 w where w.IDN_WAREHOUSE = ?) x "
                   "join %3 e on e.IDN = x.IDN_ENT where e.IDN <> '' order by e.IDN, x.IDN_GOODS")
            .arg(d.table("GOODS_ENT_RETURN"), d.table("ENT_WAREHOUSE_RETURN"), d.table("ENT"));
    });

    db::Sql warehouseCount = countOf("WAREHOUSE", "IDN <> ''");
    db::Sql warehouses = db::Sql::forBoth([](const db::Dialect& d) {
        return QStringLiteral("with %1 select IDN, NM, CODE, TTYPE, IDN_PARENT from tree order by IDN_PARENT, IDN")
            .arg(treeCte(d, "WAREHOUSE", "IDN, NM, CODE, TTYPE, IDN_PARENT"));
    });
    // In the order of the warehouse list, so each warehouse meets its own cells.
    db::Sql cells = db::Sql::forBoth([](const db::Dialect& d) {
        return QStringLiteral(
                   "with %1 select c.IDN, c.NM, c.CODE, c.IDN_WAREHOUSE, t.IDN as MERGE_KEY from tree t "
                   "join %2 c on c.IDN_WAREHOUSE = t.IDN where c.IDN <> '' order by t.IDN_PARENT, t.IDN, c.IDN")
            .arg(treeCte(d, "WAREHOUSE", "IDN, NM, CODE, TTYPE, IDN_PARENT"), d.table("WAREHOUSE_CELLS"));
    });

    db::Sql groupCount = countOf("GOODS_GROUP", "IDN <> '' and NAME <> '-' and NAME <> '.'");
    db::Sql groups = db::Sql::forBoth([](const db::Dialect& d) {
        return QStringLiteral("with %1 select IDN, ARTICUL, IDN_PARENT, NAME from tree order by LVL, IDN")
            .arg(treeCte(d, "GOODS_GROUP", "IDN, ARTICUL, IDN_PARENT, NAME"));
    });
    db::Sql groupLife = db::Sql::forBoth([](const db::Dialect& d) {
        return QStringLiteral(
                   "with %1 select gl.IDN, gl.IDN_GOODS_GROUP, gl.DISCNT_PRCNT, gl.CNT_DD, t.IDN as MERGE_KEY "
                   "from tree t join %2 gl on gl.IDN_GOODS_GROUP = t.IDN order by t.LVL, t.IDN, gl.DISCNT_PRCNT, gl.IDN")
            .arg(treeCte(d, "GOODS_GROUP", "IDN, ARTICUL, IDN_PARENT, NAME"), d.table("GOODS_LIFE"));
    });

    db::Sql descriptionsCount = countOf("DOC_DSCRN", "IDN is not null");
    db::Sql descriptions = db::Sql::forBoth([](const db::Dialect& d) {
        return QStringLiteral(
                   "select IDN, DOC_TYPE, IDN_PARAM, NM from %1 where IDN is not null order by upper(DOC_TYPE), upper(NM)")
            .arg(d.table("DOC_DSCRN"));
    });

    db::Sql lifeCount = countOf("GOODS_LIFE", "IDN <> ''");
    db::Sql life = db::Sql::forBoth([](const db::Dialect& d) {
        return QStringLiteral("select IDN, IDN_GOODS, IDN_GOODS_GROUP, DISCNT_PRCNT, CNT_DD from %1 where IDN <> '' order by IDN")
            .arg(d.table("GOODS_LIFE"));
    });

    TradePointSql tradePointIn = tradePointSql("ПРИХОД", "НАЗНАЧЕНИЕ ПРИХОДА НЕИЗВЕСТНО", "WAREHOUSE_IN");
    TradePointSql tradePointOut = tradePointSql("РАСХОД", "НАЗНАЧЕНИЕ РАСХОДА НЕИЗВЕСТНО", "WAREHOUSE_OUT");
};

const Sql& sql() {
    // Built on the first call, once even if several threads arrive together, and constant
    // afterwards. References and pointers to its members therefore stay valid while a download
    // runs.
    static const Sql s;
    return s;
}

// ---- the reply

using RecordWriter = std::function<void(db::Statement&, RecordLine&)>;

// The main records of a download, each written by onRecord (its record line and blocks),
// until the rows end or the server stops. The dependent results are opened once the main
// result is. A failure of the main result or of a record ends the reply.
void streamRecords(ExchangeContext& ctx, const db::Sql& statement, const Bind& bind, const RecordWriter& onRecord,
                   const std::function<void()>& openDependents = {}) {
    try {
        db::Statement q(ctx.database());
        q.setText(statement);
        if (bind) bind(q);
        ctx.open(q);
        // This runs inside the try, so an exception from it ends the reply before the first
        // record. It also runs before any record is written, which lets downloadGoods() prepare
        // the unit count that its record lines carry.
        if (openDependents) openDependents();
        RecordLine line(q, ctx.regional());
        // The stop is checked before each record, so it takes effect between records and does not
        // cut one off inside its blocks. Nothing is written here after the last record.
        for (; !q.atEnd() && !ctx.stopped(); q.next()) onRecord(q, line);
    } catch (const std::exception& e) {
        catalogue::AnswerRecordsFailure(ctx, e);
    }
}

void writeRecordLine(ExchangeContext& ctx, db::Statement&, RecordLine& line) { ctx.connection.writeLineUtf8(line.build()); }

// A download without blocks: the count line and the records.
void plainDownload(ExchangeContext& ctx, const db::Sql& count, const db::Sql& records, const Bind& bind = {}) {
    // One bind serves both statements, so their placeholders must agree in number and order.
    if (!catalogue::WriteCountLine(ctx, count, bind)) return;
    streamRecords(ctx, records, bind, [&ctx](db::Statement& q, RecordLine& line) { writeRecordLine(ctx, q, line); });
}

// A block of dependent rows after each record: "<BEGIN_name>", the rows of the record's
// key, "<END_name>"; a failure is answered "<ERR_name>" + text + "</ERR_name>" in place of
// the end line, and later records get empty blocks.
struct DependentBlock {
    DependentBlock(ExchangeContext& ctx, const QString& name)
        : ctx(ctx), lines(name), error(QStringLiteral("ERR_") + name) {}

    // While rows is unset, the block consists of its begin and end lines alone.
    void write(std::string_view key) {
        lines.begin.write(ctx);
        try {
            if (rows) rows->write(key);
        } catch (const std::exception& e) {
            AnswerFailure(ctx, error, e);
            // The begin line is already sent at this point, so the error line closes the block.
            // finish() is what leaves the blocks of later records empty.
            rows->finish();
            return;
        }
        lines.end.write(ctx);
    }

    ExchangeContext& ctx;
    BlockLines lines;
    QString error;
    std::optional<KeyedRows> rows;
};

// A download whose records each carry one block of dependent rows (key in column 0).
void downloadWithBlock(ExchangeContext& ctx, const db::Sql& count, const Bind& bindCount, const db::Sql& records,
                       const QString& blockName, const db::Sql* dependent, const Bind& bindDependent) {
    if (!catalogue::WriteCountLine(ctx, count, bindCount)) return;
    // The main result stays open on ctx.database() while its records are written, so the dependent
    // result is read through another connection.
    ResultConnections connections(ctx);
    DependentBlock block(ctx, blockName);
    streamRecords(
        ctx, records, {},
        [&](db::Statement& q, RecordLine& line) {
            ctx.connection.writeLineUtf8(line.build());
            // Without a dependent statement no block is written at all, not even an empty one. A
            // record without a key is looked up with the empty text.
            if (dependent) block.write(KeyText(q.value(0)).value_or(std::string()));
        },
        [&] {
            if (!dependent) return;
            block.rows.emplace(ctx, connections.next());
            block.rows->open(*dependent, bindDependent);
        });
}

// Goods (TTYPE 0) or packs (TTYPE 1): each record with its barcodes, their units and,
// for goods asked with a device suffix, its shelf-life rules.
void downloadGoods(ExchangeContext& ctx, int ttype) {
    const bool pack = ttype == 1;
    // True for everything but the bare command "GOODS", and so for every pack download, a bare
    // "PACK" included.
    const bool suffix = ctx.commandLine != QLatin1String("GOODS");
    const Values values = goods::ValuesOf(ctx);
    const GoodsSql& s = sql().goods[values == Values::PerWarehouse ? 1 : 0];
    const QString warehouse = ctx.deviceWarehouse;
    // Serves the count and the dependent statements, in which the warehouse placeholder comes
    // before TTYPE. The records statement is bound separately below, through
    // BindRecordWarehouse().
    const Bind selection = [&](db::Statement& q) {
        if (values == Values::PerWarehouse) q.addText(warehouse);
        q.addInt(ttype);
    };
    if (!catalogue::WriteCountLine(ctx, s.count, selection)) return;

    const BlockLines barcodeLines(CommandBlock(ctx, "BARCODES_FOR_GOODS_"));
    const BlockLines unitLines(CommandBlock(ctx, "BARCODES_UNIT_FOR_GOODS_"));
    const QString barcodeError = CommandBlock(ctx, "ERR_BARCODES_FOR_GOODS_");
    const QString unitError = CommandBlock(ctx, "ERR_BARCODES_UNIT_FOR_GOODS_");
    DependentBlock life(ctx, CommandBlock(ctx, "LIFE_FOR_GOODS_"));

    ResultConnections connections(ctx);
    std::optional<KeyedRows> barcodes, units;
    qint64 unitCount = 0;
    std::string unitCountField, line;
    streamRecords(
        ctx, s.records,
        [&](db::Statement& q) {
            goods::BindRecordWarehouse(q, values, warehouse);
            q.addInt(ttype);
        },
        [&](db::Statement& q, RecordLine& record) {
            // The key is in column 1 of a goods record, not in column 0 as in downloadWithBlock().
            const std::string key = KeyText(q.value(1)).value_or(std::string());
            line.assign(record.build());
            line += unitCountField;
            ctx.connection.writeLineUtf8(line);
            barcodeLines.begin.write(ctx);
            try {
                // For an item with two barcodes and three units, the first barcode is followed by
                // a block of three unit rows and the second by an empty block. When the whole
                // download has no units, or the command is a bare "GOODS", the unit blocks are
                // left out.
                while (barcodes->writeNext(key)) {
                    if (!suffix || unitCount <= 0) continue;
                    // All units of the item go with its first barcode.
                    unitLines.begin.write(ctx);
                    try {
                        units->write(key);
                    } catch (const std::exception& e) {
                        AnswerFailure(ctx, unitError, e);
                        units->finish();
                        // A unit failure costs only this unit block: the loop goes on with the
                        // next barcode, and the barcode block can still get its normal end line.
                        continue;
                    }
                    unitLines.end.write(ctx);
                }
                barcodeLines.end.write(ctx);
            } catch (const std::exception& e) {
                AnswerFailure(ctx, barcodeError, e);
                barcodes->finish();
            }
            // Passes over unit rows of this item that were not written, so that the next item
            // finds its own. They remain when the item's only barcode is empty, or when its
            // barcodes failed before the units were sent.
            if (units) units->skip(key);
            // For packs life.rows is never set, so each pack record gets an empty block here.
            if (suffix) life.write(key);
        },
        [&] {
            barcodes.emplace(ctx, connections.next());
            barcodes->open(s.barcodes, selection);
            if (suffix) {
                // The unit count and the unit rows use this connection one after the other, which
                // is why the count is closed before the rows are opened.
                db::Connection& unitConnection = connections.next();
                // The number of unit rows goes on every record line, before the first one.
                db::Statement count(unitConnection);
                count.setText(s.unitCount);
                selection(count);
                ctx.open(count);
                unitCount = count.field(0).asInt();
                count.close();
                units.emplace(ctx, unitConnection);
                if (unitCount > 0) units->open(s.units, selection);
                if (!pack) {
                    life.rows.emplace(ctx, connections.next());
                    life.rows->open(s.life, selection);
                }
            }
            // The number is the total for the whole download, not for one item: with 42 unit rows
            // each record line ends in <BARCODES_UNIT_COUNT>42</BARCODES_UNIT_COUNT>. For a bare
            // "GOODS" it is 0.
            unitCountField = "<BARCODES_UNIT_COUNT>" + std::to_string(unitCount) + "</BARCODES_UNIT_COUNT>";
        });
}

// The warehouse after the device id of "ENT_<device id>_<warehouse>".
QString returnWarehouse(const QString& line) {
    // The search starts behind "ENT_". In "ENT_12_W7" it finds the underscore at index 6 and
    // returns "W7"; later underscores stay part of the warehouse. "ENT" and "ENT_12" give an empty
    // text, which makes the caller leave out the returns block.
    const qsizetype second = line.indexOf(u'_', 4);
    return second < 0 ? QString() : line.mid(second + 1);
}

// The trade point question of a prefixed receipts or shipments download, asked before the
// connection opens.
TradePointFilter askTradePoint(ExchangeContext& ctx) {
    const QString& c = ctx.commandLine;
    if (!OccursAt5(c, QStringLiteral("NEW_DOC_HEADER_IN")) && !OccursAt5(c, QStringLiteral("NEW_DOC_HEADER_OUT")))
        return {};
    // The first flag concerns ADDRESSIN and the second ADDRESSOUT. Any value other than "0000"
    // makes the server ask and read an answer, even if neither of these two flags is 1 and the
    // answer is then not used.
    const QString flags = c.left(4);
    if (flags == QLatin1String("0000")) return {};
    ctx.writeAndLog(QStringLiteral("PREPARE_TRADEPOINT"));
    const QString answer = AsciiUpper(ctx.read());
    ctx.log(answer);
    const QString in = TagValue(answer, QStringLiteral("ADDRESSIN")).toUpper().trimmed();
    const QString out = TagValue(answer, QStringLiteral("ADDRESSOUT")).toUpper().trimmed();
    static const QString kNone = QStringLiteral("NOTRADEPOINTNO");
    using Mode = TradePointFilter::Mode;
    // ADDRESSIN is tried before ADDRESSOUT. With flags "1100", an ADDRESSIN of NOTRADEPOINTNO and
    // an ADDRESSOUT of X, the filter is Equals X. With "1000" and the same answer it is Without,
    // because the second flag does not admit ADDRESSOUT.
    if (flags[0] != u'1' && flags[1] != u'1') return {};
    if (flags[0] == u'1' && in != kNone) return {Mode::Equals, in};
    if (flags[1] == u'1' && out != kNone) return {Mode::Equals, out};
    return {Mode::Without, {}};
}

void CatalogueDownload(ExchangeContext& ctx) {
    const QString kind = DownloadKindOf(ctx.commandLine);
    if (!DownloadKindList().contains(kind) || kind.startsWith(QLatin1String("GOODS_LOAD_"))) return;
    const TradePointFilter tradePoint = catalogue::IsDocumentKind(kind) ? askTradePoint(ctx) : TradePointFilter{};

    ctx.openDatabase();
    try {
        ResolveWarehouseMode(ctx);
    } catch (const std::exception& e) {
        return catalogue::AnswerCountFailure(ctx, e);
    }
    if (catalogue::IsDocumentKind(kind)) return catalogue::DownloadDocuments(ctx, kind, tradePoint);

    const Sql& s = sql();
    const bool perWarehouse = goods::ValuesOf(ctx) == Values::PerWarehouse;
    const QString warehouse = ctx.deviceWarehouse;
    if (kind == QLatin1String("GOODS")) return downloadGoods(ctx, 0);
    if (kind == QLatin1String("PACK")) return downloadGoods(ctx, 1);
    if (kind == QLatin1String("PERSONAL")) {
        if (!perWarehouse) return plainDownload(ctx, s.personalCount, s.personal);
        return plainDownload(ctx, s.personalOfWarehouseCount, s.personalOfWarehouse,
                             [&](db::Statement& q) { q.addText(warehouse); });
    }
    if (kind == QLatin1String("BARCODES")) return plainDownload(ctx, s.barcodesCount, s.barcodes);
    if (kind == QLatin1String("UNITS")) return plainDownload(ctx, s.unitsCount, s.units);
    if (kind == QLatin1String("DOC_DSCRN")) return plainDownload(ctx, s.descriptionsCount, s.descriptions);
    if (kind == QLatin1String("LIFE_GOODS")) return plainDownload(ctx, s.lifeCount, s.life);
    if (kind == QLatin1String("TRADEPOINT_IN") || kind == QLatin1String("TRADEPOINT_OUT")) {
        const TradePointSql& t = kind == QLatin1String("TRADEPOINT_IN") ? s.tradePointIn : s.tradePointOut;
        bool ignoreCase = false;
        try {
            ignoreCase = DocumentColumnsIgnoreCase(ctx);
        } catch (const std::exception& e) {
            return catalogue::AnswerCountFailure(ctx, e);
        }
        // Documents are selected by warehouse in mode 2 as well.
        const bool byWarehouse = ctx.warehouseMode == QLatin1String("1") || ctx.warehouseMode == QLatin1String("2");
        return plainDownload(ctx, t.count.pick(ignoreCase), t.records.pick(ignoreCase), [&](db::Statement& q) {
            for (int i = 0; i < 2; ++i) {
                q.addInt(byWarehouse ? 1 : 0);
                q.addText(warehouse);
            }
        });
    }
    if (kind == QLatin1String("ENT")) {
        const QString returns = returnWarehouse(ctx.commandLine);
        return downloadWithBlock(ctx, s.entCount, {}, s.ent, QStringLiteral("GOODS_ENT_WAREHOUSE_RETURN"),
                                 returns.isEmpty() ? nullptr : &s.entReturns, [&](db::Statement& q) {
                                     q.addText(returns);
                                     q.addText(returns);
                                 });
    }
    if (kind == QLatin1String("WAREHOUSE"))
        return downloadWithBlock(ctx, s.warehouseCount, {}, s.warehouses, CommandBlock(ctx, "CELLS_FOR_WAREHOUSE_"),
                                 &s.cells, {});
    if (kind == QLatin1String("GOODS_GROUP"))
        return downloadWithBlock(ctx, s.groupCount, {}, s.groups, QStringLiteral("LIFE_FOR_GOODS_GROUP"), &s.groupLife, {});
}

}  // namespace

db::StatementList CatalogueStatements() {
    const QString f = QStringLiteral("catalogue download");
    const Sql& s = sql();
    db::StatementList list;
    auto add = [&](const char* name, const db::Sql& statement) { list.push_back({f, QString::fromLatin1(name), statement}); };
    for (int i = 0; i < 2; ++i) {
        const GoodsSql& g = s.goods[i];
        const QString mode = i == 0 ? QString() : QStringLiteral(", per warehouse");
        list.push_back({f, QStringLiteral("goods count") + mode, g.count});
        list.push_back({f, QStringLiteral("goods records") + mode, g.records});
        list.push_back({f, QStringLiteral("goods barcodes") + mode, g.barcodes});
        list.push_back({f, QStringLiteral("goods unit count") + mode, g.unitCount});
        list.push_back({f, QStringLiteral("goods units") + mode, g.units});
        list.push_back({f, QStringLiteral("goods shelf-life rules") + mode, g.life});
    }
    add("staff count", s.personalCount);
    add("staff", s.personal);
    add("staff count, per warehouse", s.personalOfWarehouseCount);
    add("staff, per warehouse", s.personalOfWarehouse);
    add("barcodes count", s.barcodesCount);
    add("barcodes", s.barcodes);
    add("units count", s.unitsCount);
    add("units", s.units);
    add("counterparties count", s.entCount);
    add("counterparties", s.ent);
    add("returnable goods", s.entReturns);
    add("warehouses count", s.warehouseCount);
    add("warehouses", s.warehouses);
    add("warehouse cells", s.cells);
    add("goods groups count", s.groupCount);
    add("goods groups", s.groups);
    add("goods group shelf-life rules", s.groupLife);
    add("document descriptions count", s.descriptionsCount);
    add("document descriptions", s.descriptions);
    add("shelf-life rules count", s.lifeCount);
    add("shelf-life rules", s.life);
    auto addBoth = [&](const char* name, const CollationSql& statement) {
        add(name, statement.upperCased);
        list.push_back({f, QString::fromLatin1(name) + QStringLiteral(", case-insensitive columns"), statement.plainColumns});
    };
    addBoth("receipt trade points count", s.tradePointIn.count);
    addBoth("receipt trade points", s.tradePointIn.records);
    addBoth("shipment trade points count", s.tradePointOut.count);
    addBoth("shipment trade points", s.tradePointOut.records);
    const db::StatementList documents = catalogue::DocumentStatements();
    list.insert(list.end(), documents.begin(), documents.end());
    return list;
}

std::vector<CommandRow> CatalogueCommands() {
    std::vector<MatchRule> rules{
        Exact("PERSONAL"), Prefix("PERSONAL_"), Prefix("TRADEPOINT_IN"), Prefix("TRADEPOINT_OUT"), Exact("GOODS"),
        // The bare group word is no goods download either: it gets no reply.
        {Match::Prefix, QStringLiteral("GOODS_"), QStringLiteral("GOODS_GROUP_"), QStringLiteral("GOODS_GROUP")},
        Prefix("PACK_"), Prefix("UNITS_"), Prefix("WAREHOUSE_"), Prefix("ENT_"), Prefix("GOODS_GROUP_"),
        Prefix("DOC_DSCRN_"), Prefix("LIFE_GOODS_"), Exact("BARCODES"),
    };
    for (const char* kind : {"NEW_DOC_HEADER_VOZVRATWAR", "NEW_DOC_HEADER_VOZVRATENT", "NEW_DOC_HEADER_PRIYOMWAR",
                             "NEW_DOC_HEADER_AVLBGOODS", "NEW_DOC_HEADER_PRIYOMENT", "NEW_DOC_HEADER_SPISANIE",
                             "NEW_DOC_HEADER_IN", "NEW_DOC_HEADER_ORDER", "NEW_DOC_HEADER_MOVE", "NEW_DOC_HEADER_OUT",
                             "NEW_DOC_HEADER_REVAL", "NEW_DOC_HEADER_INV"}) {
        rules.push_back(Exact(kind));
        rules.push_back(Prefix(kind));
        rules.push_back(At5(kind));
    }
    // Tagged with the whole command line.
    return {{.number = 24, .name = "DOWNLOAD", .rules = std::move(rules), .frame = Frame::Download,
             .handler = &CatalogueDownload}};
}

}  // namespace zldr
