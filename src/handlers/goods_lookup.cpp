#include "handlers/goods_lookup.h"

#include "handlers/goods_record.h"
#include "handlers/record_stream.h"
#include "db/sql.h"
#include "protocol/exchange_context.h"
#include "protocol/record.h"
#include "protocol/warehouse_mode.h"

namespace zldr {

namespace {

using goods::Values;

// Picks the request tag, the count statement and the parameters bound to it. Key goes through
// goods::OpenGoodsRecord for its record; the other three each have a row in Statements::records.
enum class LookupBy { Key, Barcode25, Barcode, Article };

struct Lookup {
    LookupBy match;
    QString tag;  // of the request line
};

// "GOODS_LOAD_BARCODES25" before "GOODS_LOAD_BARCODES".
Lookup lookupOf(const QString& line) {
    if (line.startsWith(QLatin1String("GOODS_LOAD_IDN"))) return {LookupBy::Key, QStringLiteral("IDN")};
    if (line.startsWith(QLatin1String("GOODS_LOAD_BARCODES25"))) return {LookupBy::Barcode25, QStringLiteral("BARCODES25")};
    if (line.startsWith(QLatin1String("GOODS_LOAD_BARCODES"))) return {LookupBy::Barcode, QStringLiteral("BARCODES")};
    // Whatever matched none of the tests above is treated as an article lookup, so a new command
    // needs its own test before this line.
    return {LookupBy::Article, QStringLiteral("ARTICUL")};
}

// A pattern that starts with the value; its own "%" and "_" stay wildcards.
QString startsWith(const QString& value) { return value + u'%'; }

struct Statements {
    db::Sql versionGate = db::Sql::forBoth([](const db::Dialect& d) {
        return QStringLiteral("select d.SOFT_VER, s.VER, s.VER_TEST from %1 d left join %2 s on s.IDN = 1 where d.IDN = ?")
            .arg(d.table("DEV"), d.table("SETTING"));
    });

    db::Sql countKey = db::Sql::forBoth([](const db::Dialect& d) {
        return QStringLiteral("select count(*) as COUNT from %1 where IDN = ?").arg(d.table("GOODS"));
    });
    // Several goods with the article count as one.
    db::Sql countArticle = db::Sql::forBoth([](const db::Dialect& d) {
        return QStringLiteral("select case when count(*) > 1 then 1 else count(*) end as COUNT from %1 "
                              "where ARTICUL = ? and IDN <> ''")
            .arg(d.table("GOODS"));
    });
    // (up to 8 characters, value, value%, 8 and more characters, value, value%)
    // The embedded engine's planner reads every barcode for an OR across parameter tests;
    // as a union of the same branches, with the parameters in the same order, each branch
    // is an index search (the barcode index in NOCASE order serves LIKE prefixes).
    db::Sql countBarcode = db::Sql::forBoth([](const db::Dialect& d) {
        if (!d.sqlServer())
            return QStringLiteral(
                       "select count(distinct IDN) as COUNT from ("
                       "select b.IDN from BARCODES b left join GOODS g on g.IDN = b.IDN "
                       "where ? = 1 and (b.BARCODE = ? or (b.BARCODE like ? and coalesce(g.TNGWGHT, 2) = 2)) "
                       "union all select b.IDN from BARCODES b where ? = 1 and (b.BARCODE = ? or b.BARCODE like ?) "
                       "union all select b.IDN from BARCODES b where b.BARCODE = '') where IDN <> ''");
        return QStringLiteral(
                   "select count(distinct b.IDN) as COUNT from %1 b left join %2 g on g.IDN = b.IDN where b.IDN <> '' "
                   "and ((? = 1 and (b.BARCODE = ? or (b.BARCODE like ? and coalesce(g.TNGWGHT, 2) = 2))) "
                   "or (? = 1 and (b.BARCODE = ? or b.BARCODE like ?)) or b.BARCODE = '')")
            .arg(d.table("BARCODES"), d.table("GOODS"));
    });
    // (value%)
    db::Sql countBarcode25 = db::Sql::forBoth([](const db::Dialect& d) {
        if (!d.sqlServer())
            return QStringLiteral(
                       "select count(distinct IDN) as COUNT from ("
                       "select b.IDN from BARCODES b where b.BARCODE = '' "
                       "union all select b.IDN from BARCODES b join GOODS g on g.IDN = b.IDN "
                       "where b.BARCODE like ? and length(g.ARTICUL) > 5) where IDN <> ''");
        return QStringLiteral(
                   "select count(distinct b.IDN) as COUNT from %1 b left join %2 g on g.IDN = b.IDN where b.IDN <> '' "
                   "and (b.BARCODE = '' or (b.BARCODE like ? and %3 > 5))")
            .arg(d.table("BARCODES"), d.table("GOODS"), d.length(QStringLiteral("g.ARTICUL")));
    });

    // The first index follows the order of the conditions array in the constructor. GoodsLookup
    // and GoodsLookupStatements rely on the same order, so a reordering must be made in all three
    // places.
    db::Sql records[3][2];  // article, barcode, barcode25; global, per warehouse

    Statements() {
        using Condition = QString (*)(const db::Dialect&);
        const Condition conditions[3] = {
            // (article)
            [](const db::Dialect&) { return QStringLiteral(" where g.ARTICUL = ? and g.IDN <> ''"); },
            // (value%, value)
            [](const db::Dialect& d) {
                return QStringLiteral(
                           " where (g.IDN <> '' and g.IDN in (select b.IDN from %1 b where b.BARCODE like ?)) "
                           "or (coalesce(g.TNGWGHT, 2) = 2 and g.IDN in (select b.IDN from %1 b where b.BARCODE like ?))")
                    .arg(d.table("BARCODES"));
            },
            // (up to 7 characters, value%)
            [](const db::Dialect& d) {
                return QStringLiteral(
                           " where (g.IDN <> '' and g.IDN in (select b.IDN from %1 b where b.BARCODE = '')) "
                           "or (? = 1 and coalesce(g.TNGWGHT, 2) = 2 and %2 > 5 "
                           "and g.IDN in (select b.IDN from %1 b where b.BARCODE like ?))")
                    .arg(d.table("BARCODES"), d.length(QStringLiteral("g.ARTICUL")));
            },
        };
        for (int c = 0; c < 3; ++c)
            for (int v = 0; v < 2; ++v) {
                const Values values = v == 0 ? Values::Global : Values::PerWarehouse;
                records[c][v] = db::Sql::forBoth([&](const db::Dialect& d) {
                    return goods::GoodsRecordSelect(d, values, goods::UnitCount::Settings) + conditions[c](d);
                });
            }
    }
};

// Built on the first call and reused afterwards; C++ guarantees that a local static is initialised
// once even when threads arrive together.
const Statements& statements() {
    static const Statements s;
    return s;
}

// What a failure's log line carries besides the statement.
QString lookupDetail(const ExchangeContext& ctx, const QString& value) {
    return QStringLiteral("VALUE=%1 WARDEF=%2 IDN_WAREHOUSE=%3").arg(value, ctx.warehouseMode, ctx.deviceWarehouse);
}

// Writes what follows the record line and the failure answers of one request. The block names end
// in the command line, so they are composed once here and reused for each record found.
class LookupReply {
public:
    LookupReply(ExchangeContext& ctx, QString value)
        : ctx_(ctx),
          value_(std::move(value)),
          detail_(lookupDetail(ctx, value_)),
          barcodes_(QStringLiteral("BARCODES_FOR_GOODS_") + ctx.commandLine),
          life_(QStringLiteral("LIFE_FOR_GOODS_") + ctx.commandLine),
          group_(QStringLiteral("GROUP_FOR_GOODS_") + ctx.commandLine) {
        units_.lines = BlockLines(QStringLiteral("BARCODES_UNIT_FOR_GOODS_") + ctx.commandLine);
        units_.unitError = QStringLiteral("ERR_BARCODES_UNIT_FOR_GOODS_") + ctx.commandLine;
    }

    // The name is a prefix that the command line completes; the looked-up value and warehouse go
    // to AnswerFailure as detail.
    void fail(const char* name, const std::exception& e) {
        AnswerFailure(ctx_, QLatin1String(name) + ctx_.commandLine, e, detail_);
    }

    // The record is written; its barcodes, shelf-life rules and group chain follow.
    void writeBlocks(const QString& idn, qint64 unitCount, const QString& group) {
        // Barcodes and shelf-life rules share one try block. A failure in either answers with the
        // same error name, leaves the open block without its end line and skips the group block,
        // but does not escape, so GoodsLookup goes on to the next record.
        try {
            barcodes_.begin.write(ctx_);
            // Must be set before the barcodes are written and again for each record, as units_ is
            // kept between them. With a count of 0 no unit blocks are written at all.
            units_.units = unitCount > 0;
            goods::WriteBarcodesWithUnits(ctx_, idn, units_);
            barcodes_.end.write(ctx_);
            life_.begin.write(ctx_);
            goods::WriteShelfLifeRules(ctx_, idn);
            life_.end.write(ctx_);
        } catch (const std::exception& e) {
            return fail("ERR_BARCODES_FOR_GOODS_", e);
        }
        // Goods without a group still get the begin and end lines, with nothing between them.
        group_.begin.write(ctx_);
        if (!group.isEmpty()) {
            try {
                goods::WriteGroupChain(ctx_, group);
            } catch (const std::exception& e) {
                // A failed chain ends with this error line in place of the end line.
                AnswerFailure(ctx_, QStringLiteral("ERR_GROUP_FOR_GOODS"), e, detail_);
                return;
            }
        }
        group_.end.write(ctx_);
    }

private:
    ExchangeContext& ctx_;
    // value_ has to be declared before detail_: members are initialised in declaration order, and
    // detail_ is built from value_ after the constructor argument has been moved away.
    const QString value_, detail_;
    const BlockLines barcodes_, life_, group_;
    goods::BarcodeUnitBlocks units_;
};

// Returns false both for a refused version and for a failure, having answered in either case, so
// the caller has nothing more to write.
bool GoodsLookupReady(ExchangeContext& ctx) {
    const Statements& s = statements();
    try {
        db::Statement gate(ctx.database());
        gate.setText(s.versionGate);
        gate.addText(ctx.deviceId);
        ctx.open(gate);
        // A terminal without a row passes; so does any version while either setting is empty.
        if (!gate.atEnd()) {
            const QString version = gate.field(0).asText(), allowed = gate.field(1).asText(), test = gate.field(2).asText();
            // With VER "6" and VER_TEST "7" a terminal on "5" is refused, while one on "6" or "7"
            // passes. Versions are compared as equal text, so a newer one than both is refused
            // too.
            if (!(allowed.isEmpty() || allowed == version || test.isEmpty() || test == version)) {
                const QString c = ctx.commandLine;
                ctx.writeAndLog(QStringLiteral("<END_%1>Необходимо обновить версию ПО</END_%1>").arg(c));
                return false;
            }
        }
        gate.close();
        // Runs only after the gate has passed, and inside the try block, so its failure is
        // answered like one of the gate query.
        ResolveWarehouseMode(ctx);
    } catch (const std::exception& e) {
        AnswerFailure(ctx, QStringLiteral("ERR_COUNT_") + ctx.commandLine, e, lookupDetail(ctx, {}));
        return false;
    }
    return true;
}

void GoodsLookup(ExchangeContext& ctx) {
    const Statements& s = statements();
    const Lookup lookup = lookupOf(ctx.commandLine);
    const QString value = TagValue(ctx.requestLine, lookup.tag);
    LookupReply reply(ctx, value);

    try {
        db::Statement count(ctx.database());
        // Parameters are positional: each case must add them in the order of the question marks in
        // its statement.
        switch (lookup.match) {
        case LookupBy::Key:
            count.setText(s.countKey);
            count.addText(value);
            break;
        case LookupBy::Article:
            count.setText(s.countArticle);
            count.addText(value);
            break;
        case LookupBy::Barcode:
            count.setText(s.countBarcode);
            // The two length flags overlap at 8 characters on purpose of the statement: 7 gives 1
            // and 0, 8 gives 1 and 1, 9 gives 0 and 1.
            count.addInt(value.size() <= 8 ? 1 : 0);
            count.addText(value);
            count.addText(startsWith(value));
            count.addInt(value.size() >= 8 ? 1 : 0);
            count.addText(value);
            count.addText(startsWith(value));
            break;
        case LookupBy::Barcode25:
            count.setText(s.countBarcode25);
            count.addText(startsWith(value));
            break;
        }
        ctx.open(count);
        // The count goes out before the record query is opened, so the terminal has it even if
        // that query then fails.
        ctx.writeAndLog(ctx.rowToLine(count));
    } catch (const std::exception& e) {
        return reply.fail("ERR_COUNT_", e);
    }

    try {
        db::Statement records(ctx.database());
        const Values values = goods::ValuesOf(ctx);
        const int v = values == Values::PerWarehouse ? 1 : 0;
        if (lookup.match == LookupBy::Key) {
            goods::OpenGoodsRecord(ctx, records, value, false);
        } else {
            records.setText(s.records[lookup.match == LookupBy::Article ? 0 : lookup.match == LookupBy::Barcode ? 1 : 2][v]);
            // The warehouse must be bound before the lookup value, because its question marks
            // stand in the joins. For global values this adds nothing.
            goods::BindRecordWarehouse(records, values, ctx.deviceWarehouse);
            if (lookup.match == LookupBy::Article) {
                records.addText(value);
            } else if (lookup.match == LookupBy::Barcode) {
                records.addText(startsWith(value));
                records.addText(value);
            } else {
                records.addInt(value.size() <= 7 ? 1 : 0);
                records.addText(startsWith(value));
            }
            ctx.open(records);
        }
        RecordLine line(records, ctx.regional());
        // Zero-based positions in the select list of GoodsRecordFields: IDN is second,
        // IDN_GOODS_GROUP tenth, and the unit count follows the 41 fixed fields. Inserting a field
        // before any of them shifts these numbers.
        constexpr int kIdn = 1, kGroup = 9, kUnitCount = 41;
        // The stop request is looked at between records only, so a record once begun gets its
        // blocks.
        for (; !records.atEnd() && !ctx.stopped(); records.next()) {
            ctx.connection.writeLineUtf8(line.build());
            // The record cursor is still open here, and the block queries go through
            // ctx.dependentDatabase() instead of ctx.database().
            reply.writeBlocks(records.field(kIdn).asText(), records.field(kUnitCount).asInt(),
                              records.field(kGroup).asText());
        }
    } catch (const std::exception& e) {
        reply.fail("END_SEL_", e);
    }
}

}  // namespace

db::StatementList GoodsLookupStatements() {
    const QString f = QStringLiteral("goods lookup");
    const Statements& s = statements();
    db::StatementList list = {
        {f, QStringLiteral("software version gate"), s.versionGate},
        {f, QStringLiteral("count by key"), s.countKey},
        {f, QStringLiteral("count by article"), s.countArticle},
        {f, QStringLiteral("count by barcode"), s.countBarcode},
        {f, QStringLiteral("count by barcode prefix"), s.countBarcode25},
    };
    // Same order as the first index of Statements::records, or the listed names would describe the
    // wrong statements.
    const char* const names[3] = {"goods by article", "goods by barcode", "goods by barcode prefix"};
    for (int c = 0; c < 3; ++c) {
        list.push_back({f, QString::fromLatin1(names[c]), s.records[c][0]});
        list.push_back({f, QString::fromLatin1(names[c]) + QStringLiteral(", per warehouse"), s.records[c][1]});
    }
    return list;
}

std::vector<CommandRow> GoodsLookupCommands() {
    return {
        // Tagged with the whole command line.
        {.number = 21, .name = "GOODS_LOAD",
         .rules = {Exact("GOODS_LOAD_IDN"), Exact("GOODS_LOAD_BARCODES"), Exact("GOODS_LOAD_ARTICUL"),
                   Prefix("GOODS_LOAD_IDN_"), Prefix("GOODS_LOAD_BARCODES_"), Prefix("GOODS_LOAD_BARCODES25_"),
                   Prefix("GOODS_LOAD_ARTICUL_")},
         .handler = &GoodsLookup, .ready = &GoodsLookupReady},
    };
}

}  // namespace zldr
