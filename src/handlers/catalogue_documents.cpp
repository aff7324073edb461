/*
 * Answers a download of prepared documents: a count line, then each header followed by the
 * warehouses, counterparties, lines and goods it needs. One table row per kind drives both the
 * SQL, built once, and the shape of the blocks. DownloadDocuments picks the row, settles the
 * document type and binds the same parameters to the count and to the headers. DocumentReply then
 * writes one buffered header at a time; its sets of sent ids last for the whole reply, so later
 * documents can leave out data that went before. A failure in a document's lines is answered
 * there; one in its header or extras ends the download.
 */
#include "handlers/catalogue_documents.h"

#include "handlers/document_common.h"
#include "handlers/goods_record.h"
#include "handlers/record_stream.h"
#include "db/sql.h"
#include "protocol/exchange_context.h"
#include "protocol/record.h"

#include <QHash>
#include <QSet>
#include <QTimeZone>

#include <optional>
#include <stdexcept>
#include <unordered_set>

namespace zldr::catalogue {

namespace {

using goods::Values;

// Which warehouse column of the header is compared with the terminal's warehouse. Both accepts a
// match on either side and so takes the warehouse parameter twice, which the binding in
// DownloadDocuments mirrors.
enum class WarehouseField { In, Out, Both };
// The layouts of the header record. They differ in where IFACE stands and whether NEW_GOODS is
// there; as that shifts the positions, DocumentReply finds its columns by name.
enum class Header {
    Full,            // 30 fields
    NoNewGoods,      // without NEW_GOODS
    InterfaceFirst,  // IFACE (0 when missing) before TYPE
};

// headerSelection turns warehouse and tradePoint into placeholders, and DownloadDocuments binds
// values by the same two fields. A new option has to be handled in both places, or the parameters
// slip.
struct DocumentKind {
    const char* name;
    const char* type;  // upper case; null: chosen by the interface code (moves)
    WarehouseField warehouse;
    bool tradePoint;  // the trade point answer filters the documents
    bool bundle;      // goods, groups and barcodes go out in one bundle per document
    Header header;
    bool lowerCaseDate;  // the date column is named "date": sent in the regional form
};

using W = WarehouseField;
// A row's position also indexes Statements::count and Statements::headers. Both are filled by
// looping over this table, so rows can be added or moved without touching them.
constexpr DocumentKind kKinds[] = {
    {"NEW_DOC_HEADER_IN", "ПРИХОД", W::In, true, true, Header::Full, false},
    {"NEW_DOC_HEADER_OUT", "РАСХОД", W::Out, true, true, Header::Full, false},
    {"NEW_DOC_HEADER_REVAL", "ПЕРЕОЦЕНКА", W::In, false, true, Header::NoNewGoods, false},
    {"NEW_DOC_HEADER_INV", "ИНВЕНТАРИЗАЦИЯ", W::In, false, true, Header::NoNewGoods, false},
    {"NEW_DOC_HEADER_ORDER", "ЗАКАЗ", W::Out, false, false, Header::NoNewGoods, true},
    {"NEW_DOC_HEADER_MOVE", nullptr, W::Both, false, true, Header::InterfaceFirst, false},
    {"NEW_DOC_HEADER_SPISANIE", "СПИСАНИЕ", W::Out, true, false, Header::Full, true},
    {"NEW_DOC_HEADER_VOZVRATWAR", "ВОЗВРАТСКЛАД", W::Out, true, false, Header::Full, true},
    {"NEW_DOC_HEADER_VOZVRATENT", "ВОЗВРАТПОСТАВЩИК", W::Out, true, false, Header::Full, true},
    {"NEW_DOC_HEADER_PRIYOMWAR", "ПРИЕМСКЛ", W::In, true, true, Header::Full, true},
    {"NEW_DOC_HEADER_PRIYOMENT", "ПРИЕМПСВ", W::In, true, false, Header::Full, true},
    {"NEW_DOC_HEADER_AVLBGOODS", "НАЛИЧИЕЦЕНТОВ", W::In, true, true, Header::Full, true},
};
constexpr std::size_t kKindCount = sizeof kKinds / sizeof *kKinds;

// Exact, case-sensitive match. The pointer goes into kKinds itself, which lets DownloadDocuments
// get the row's index by subtraction; null means the name is no document kind.
const DocumentKind* findKind(const QString& name) {
    for (const DocumentKind& k : kKinds)
        if (name == QLatin1String(k.name)) return &k;
    return nullptr;
}

// ---- statements

QString headerFields(const db::Dialect& d, const DocumentKind& k) {
    const QString iface = goods::InterfaceCodeExpression(d);
    QStringList f;
    // This layout replaces a missing code with 0; the other two send the expression's result as it
    // is, further down the list.
    if (k.header == Header::InterfaceFirst) f << QStringLiteral("coalesce(%1, 0) as IFACE").arg(iface);
    // The column is the same in both cases. Only the case of its alias differs, and the form in
    // which the date is sent goes by that.
    f << QStringLiteral("h.TYPE") << (k.lowerCaseDate ? QStringLiteral("h.DATE as date") : QStringLiteral("h.DATE as DATE"))
      << QStringLiteral("h.NUMBER, h.PROJECT, h.STATUS, h.NAME, h.DOCBARCODE, h.TRADEPOINT, h.CAR_NUM");
    if (k.header != Header::InterfaceFirst) f << iface + QStringLiteral(" as IFACE");
    // WAREHOUSE_OUT, WAREHOUSE_IN, ENT_OUT and ENT_IN must stay adjacent and in this order:
    // DocumentReply finds the first by name and reads the others at the next three positions.
    f << QStringLiteral("h.WAREHOUSE_OUT, h.WAREHOUSE_IN, h.ENT_OUT, h.ENT_IN, h.CMT, h.NEW_DOC, h.DSCN, h.SUMPAYAVANS");
    if (k.header != Header::NoNewGoods) f << QStringLiteral("h.NEW_GOODS");
    // A blank header address falls back to that of the joined counterparty e; when there is no
    // such row the result is an empty text, not null.
    f << QStringLiteral(
        "coalesce(h.PACK, 0) as PACK, coalesce(h.NUM_PACK, 0) as NUM_PACK, "
        "case when ltrim(rtrim(coalesce(h.ADDRESS, ''))) = '' then coalesce(e.ADDRESS, '') else h.ADDRESS end as ADDRESS, "
        "h.AUTHOR, h.KIND_DELIVERY, h.DISPOSITION_DOC, h.PRITY, h.ENT_NM_OUT, h.ENT_NM_IN, h.DSCRN_PARAM, h.IDN_GOODS_GROUP");
    return f.join(QStringLiteral(", "));
}

// Active documents of a type (type, warehouse flag, warehouse [, warehouse] [, trade
// point: mode, mode, address, mode]).
QString headerSelection(const db::Dialect& d, const DocumentKind& k, bool plainColumns) {
    // The same text serves the count and the headers, so the announced number and the records
    // follow one selection. Filters are switched by a bound number instead of by different SQL:
    // with 0 bound, (? = 0 or ...) holds for every row. The left join supplies the fallback
    // address and keeps documents whose ENT_OUT has no counterparty.
    QString s = QStringLiteral("from %1 h left join %2 e on e.IDN = h.ENT_OUT where %3 and %4 = ? and (? = 0 or ")
                    .arg(d.table("DOC_HEADER"), d.table("ENT"), WaitingStatusFilter(d, plainColumns),
                         CaseFolded(QStringLiteral("h.TYPE"), plainColumns));
    switch (k.warehouse) {
    case W::In: s += QStringLiteral("h.WAREHOUSE_IN = ?)"); break;
    case W::Out: s += QStringLiteral("h.WAREHOUSE_OUT = ?)"); break;
    case W::Both: s += QStringLiteral("h.WAREHOUSE_IN = ? or h.WAREHOUSE_OUT = ?)"); break;
    }
    // The placeholders are positional, so the mode is bound three times; 0, 1 and 2 are the values
    // of TradePointFilter::Mode. With mode 1 and the address "A1" a TRADEPOINT of " a1 " matches;
    // with mode 2 only a null or blank one does.
    if (k.tradePoint)
        s += QStringLiteral(
            " and (? = 0 or (? = 1 and upper(ltrim(rtrim(h.TRADEPOINT))) = ?) "
            "or (? = 2 and ltrim(rtrim(coalesce(h.TRADEPOINT, ''))) = ''))");
    return s;
}

// The lines of one document (type, the second of its date and the next, number), and
// their distinct goods.
QString documentLines(const db::Dialect& d, bool plainColumns) {
    // The date is compared with a span of one second, so a line whose DATE differs from the
    // header's by a fraction still belongs to it. The text begins at "from"; each user puts its
    // own select list in front.
    return QStringLiteral("from %1 l where %2 = ? and %3 and l.NUMBER = ?")
        .arg(d.table("DOC_LINE"), CaseFolded(QStringLiteral("l.TYPE"), plainColumns), DateInSecond(d, QStringLiteral("l.DATE")));
}

// The 48 fields of the bundle, by part: goods (1), groups (2), barcodes (3).
QString bundleSql(const db::Dialect& d, bool plainColumns) {
    // The names fix the positions of the union's columns. writeBundle reads P at 0, IDN at 2 and
    // BARCODE at 44, so a name added or moved in front of those needs new constants there.
    static const char* const kNames[] = {
        "P", "LIFE", "IDN", "NAME", "IDN_USER", "LAST_DATE", "DT", "PRICE", "PROJECT", "ARTICUL", "IDN_PARENT",
        "IDN_GOODS_GROUP", "VENDOR", "MARGA", "TNDS", "VNDS", "TTYPE", "SN", "SNAME", "TNGWGHT", "PRODUCT",
        "NAME_GOODS_GROUP", "ARTICUL_GOODS_GROUP", "PARENT_GOODS_GROUP", "RISK", "IDN_WAREHOUSE", "BALANCE",
        "LBLKIND", "DISCNT_NM", "DISCNT_PRCNT", "DISCNT_PRICE", "DISCNT_DATE_B", "DISCNT_DATE_E", "OPT_PRICE",
        "OPT_COUNT", "NUM_BTN", "LAST_IDN_ENT", "LAST_DOC_NUM", "LAST_DT", "LAST_COUNT", "INWAY_COUNT_1",
        "INWAY_COUNT_2", "COUNTRY", "BARCODES_UNIT_COUNT", "BARCODE", "UNIT", "OPT_UNIT", "RATE"};
    QHash<QString, QString> goodsPart, groupPart, barcodePart;
    // The goods part starts from the common expressions of the goods record. The inserts below add
    // columns or replace them, as QHash::insert overwrites an existing key.
    for (const auto& [name, expression] : goods::GoodsRecordFields(d, Values::PerWarehouse, goods::UnitCount::Always))
        goodsPart.insert(name, expression);
    goodsPart.insert(QStringLiteral("P"), QStringLiteral("1"));
    // Typed nulls: the first part fixes the column types of the union on SQL Server.
    for (const char* text : {"IDN_PARENT", "BARCODE", "UNIT", "OPT_UNIT"})
        goodsPart.insert(QString::fromLatin1(text), QStringLiteral("cast(null as varchar(255))"));
    goodsPart.insert(QStringLiteral("RATE"), QStringLiteral("cast(null as decimal(10, 3))"));
    groupPart = {{"P", "2"}, {"IDN", "gg.IDN"}, {"NAME", "gg.NAME"}, {"ARTICUL", "gg.ARTICUL"}, {"IDN_PARENT", "gg.IDN_PARENT"}};
    barcodePart = {{"P", "3"},          {"IDN", "b.IDN"},         {"BARCODE", "b.BARCODE"},
                   {"UNIT", "b.UNIT"}, {"OPT_UNIT", "b.OPT_UNIT"}, {"RATE", "b.RATE"}};
    auto columns = [](const QHash<QString, QString>& part, bool named) {
        QStringList c;
        for (const char* name : kNames) {
            const QString n = QString::fromLatin1(name);
            // Union all needs the same number of columns from each part, so a name the part lacks
            // becomes a null: UNIT is a typed null for goods, a plain null for groups and b.UNIT
            // for barcodes. Only the first part gets aliases, since a union takes its column names
            // from there.
            c << part.value(n, QStringLiteral("null")) + (named ? QStringLiteral(" as ") + n : QString());
        }
        return c.join(QStringLiteral(", "));
    };
    // Used twice: to pick the goods rows, and inside the chain to find the groups those goods
    // belong to.
    const QString goodsOfLines = QStringLiteral("g.IDN in (select IDN from lines)");
    // The lines part comes first in the text, so its type, second and number are the first
    // parameters and those of the goods record follow; writeBundle binds in that order. Ordering
    // by P sends goods, then groups, then barcodes. A single arg call fills all the places in one
    // pass, so a percent sign inside an inserted piece is not taken for a placeholder.
    return QStringLiteral(
               "with lines as (select distinct l.IDN %1), %2 "
               "select %3 %4 where %5 "
               "union all select %6 from %7 gg where gg.IDN in (select IDN from chain) "
               "union all select %8 from %9 b where b.IDN in (select IDN from lines) "
               "order by P, IDN, BARCODE")
        .arg(documentLines(d, plainColumns),
             goods::GroupChainCte(
                 d, d.table("GOODS_GROUP") + QStringLiteral(" gg"),
                 QStringLiteral("gg.IDN in (select g.IDN_GOODS_GROUP from %1 g where %2)").arg(d.table("GOODS"), goodsOfLines)),
             columns(goodsPart, true), goods::GoodsRecordFrom(d, Values::PerWarehouse), goodsOfLines,
             columns(groupPart, false), d.table("GOODS_GROUP"), columns(barcodePart, false), d.table("BARCODES"));
}

// The SQL of this download, shared by all replies and not changed once built. Where a document's
// TYPE is compared, a CollationSql holds two texts, one that folds the column's case and one with
// the plain column; pick chooses between them by what DocumentColumnsIgnoreCase found.
struct Statements {
    CollationSql count[kKindCount], headers[kKindCount];
    db::Sql interfaceCode = db::Sql::forBoth([](const db::Dialect& d) {
        return QStringLiteral("select coalesce(%1, 0) as IFACE").arg(goods::InterfaceCodeExpression(d));
    });
    // writeLines relies on two positions in this list: IDN at 4 and BARCODES_UNIT_COUNT as the
    // last column. A new column belongs between them.
    CollationSql lines = CollationSql::build([](const db::Dialect& d, bool plainColumns) {
        return QStringLiteral(
                   "select l.TYPE, l.DATE as DATE, l.NUMBER, l.LINENUM, l.IDN, l.COUNT_PLAN, l.COUNT_FACT, "
                   "l.count_sale as COUNT_SALE, l.count_plan_sale as COUNT_PLAN_SALE, l.dscn as DSCN, "
                   "coalesce(l.PRINTPRICE_RETAIL, 0) as PRINTPRICE_RETAIL, l.SUMPAY, "
                   "coalesce(l.PRICE_RETAIL, 0) as PRICE_RETAIL, coalesce(l.PRICE_SUPPLIER, 0) as PRICE_SUPPLIER, "
                   "l.BARCODE, coalesce(l.PRINTPRICE, 0) as PRINTPRICE, l.NEW_GOODS, l.CMT, l.ENTER_IDN, "
                   "l.ENTER_BARCODE, l.ENTER_ARTICUL, l.ENTER_NAME, l.UNIT_NM, l.COUNT_PACK, l.AUTOASSEMBL, "
                   "l.CODE_PERSONAL_INS, l.SCAN_GOODS, l.GOODS_SHOWCASE, l.HGOODS_SHOWCASE, l.PRICE_SHOWCASE, "
                   "l.HPRICE_SHOWCASE, l.DOC_OWNER_NUMBER, coalesce(l.SN_STOR, 0) as SN_STOR, %1 as BARCODES_UNIT_COUNT ")
                   .arg(goods::UnitCountExpression(d, QStringLiteral("l.IDN"), goods::UnitCount::Settings)) +
               documentLines(d, plainColumns) + QStringLiteral(" order by l.LINENUM");
    });
    CollationSql bundle = CollationSql::build(bundleSql);
    db::Sql warehouse = db::Sql::forBoth([](const db::Dialect& d) {
        return QStringLiteral("select IDN, NM, CODE, IDN_PARENT, TTYPE from %1 where IDN = ?").arg(d.table("WAREHOUSE"));
    });
    db::Sql cells = db::Sql::forBoth([](const db::Dialect& d) {
        return QStringLiteral("select IDN, NM, CODE, IDN_WAREHOUSE from %1 where IDN_WAREHOUSE = ? order by IDN")
            .arg(d.table("WAREHOUSE_CELLS"));
    });
    db::Sql counterparty = db::Sql::forBoth([](const db::Dialect& d) {
        return QStringLiteral("select %1 from %2 where IDN = ?").arg(CounterpartyFields(), d.table("ENT"));
    });

    Statements() {
        for (std::size_t i = 0; i < kKindCount; ++i) {
            const DocumentKind& k = kKinds[i];
            // k refers to an element of the static table, so the captured reference stays valid
            // however long the builder is kept.
            count[i] = CollationSql::build([&k](const db::Dialect& d, bool plainColumns) {
                return QStringLiteral("select count(*) as COUNT ") + headerSelection(d, k, plainColumns);
            });
            headers[i] = CollationSql::build([&k](const db::Dialect& d, bool plainColumns) {
                return QStringLiteral("select %1 %2 order by h.DATE, h.TYPE, h.NUMBER")
                    .arg(headerFields(d, k), headerSelection(d, k, plainColumns));
            });
        }
    }
};

const Statements& statements() {
    // A function-local static: the texts are built on the first call, and concurrent first calls
    // wait for that one build.
    static const Statements s;
    return s;
}

// The second of a document date, as its fields say (no time zone moves it); lines are
// matched to their header by it.
QDateTime secondOf(const db::Field& date) {
    // Fractions of a second are dropped, so 10:15:30.457 becomes 10:15:30, the start of the span
    // the line statements compare with. UTC has no daylight-saving change that could shift or
    // invalidate the time.
    const auto v = date.asDateTimeParts();
    if (!v) throw Error(ErrorKind::Database, "The document date " + date.asText() + " is not a date");
    return QDateTime(QDate(v->year, v->month, v->day), QTime(v->hour, v->minute, v->second), QTimeZone::utc());
}

using SentList = std::unordered_set<std::string>;

// One reply of a document kind: the sent-lists and the block lines.
class DocumentReply {
public:
    // ctx and kind are held by reference and have to outlive the reply. suffix_ says whether the
    // command line differs from the bare kind name; writeLineGoods fills the shelf-life and group
    // blocks only then.
    DocumentReply(ExchangeContext& ctx, const DocumentKind& kind, bool ignoreCase)
        : ctx_(ctx),
          kind_(kind),
          ignoreCase_(ignoreCase),
          suffix_(ctx.commandLine != QLatin1String(kind.name)),
          lines_(CommandBlock(ctx, "DOC_LINE_")),
          lineGoods_(CommandBlock(ctx, "DOC_LINE_GOODS_")),
          lineBarcodes_(CommandBlock(ctx, "DOC_LINE_BARCODES_")),
          lineUnits_(CommandBlock(ctx, "DOC_LINE_BARCODES_UNIT_")),
          life_(QStringLiteral("LIFE_FOR_GOODS")),
          group_(QStringLiteral("GROUP_FOR_GOODS")),
          warehouses_(QStringLiteral("WAREHOUSE_FOR_DOC")),
          cells_(QStringLiteral("WAREHOUSE_CELLS_FOR_DOC")),
          counterparties_(QStringLiteral("ENT_FOR_DOC")),
          alreadySent_(QStringLiteral("<NULL-NULL-NULL>")) {}

    // Writes one document: the header with its flags appended, the blocks of new warehouses and
    // counterparties, then the lines. The columns are located on the first call only, so every
    // call on one reply must pass the same headers statement.
    void write(db::Statement& headers) {
        if (!line_) locateColumns(headers);
        QString extras;
        QStringList newWarehouses, newCounterparties;
        if (ctx_.documentExtras) {
            // Indexes 0 and 1 are the warehouses out and in, 2 and 3 the counterparties out and
            // in; the same index becomes the number in the WARENT tag.
            const QString ids[4] = {headers.field(warehouseOut_).asText(), headers.field(warehouseOut_ + 1).asText(),
                                    headers.field(warehouseOut_ + 2).asText(), headers.field(warehouseOut_ + 3).asText()};
            for (int i = 0; i < 4; ++i) {
                QSet<QString>& sent = i < 2 ? warehousesSent_ : counterpartiesSent_;
                // A flag of 1 announces that the id is looked up in the blocks that follow. An id
                // joins the sent set only when its block is written, so a document with warehouse
                // 5 on both sides gets WARENT_0 and WARENT_1 as 1 while the list takes 5 once. The
                // next document with warehouse 5 gets 0.
                const bool fresh = !ids[i].isEmpty() && !sent.contains(ids[i]);
                extras += QStringLiteral("<WARENT_%1>%2</WARENT_%1>").arg(i).arg(fresh ? 1 : 0);
                QStringList& collected = i < 2 ? newWarehouses : newCounterparties;
                if (fresh && !collected.contains(ids[i])) collected << ids[i];
            }
        }
        std::string record(line_->build());
        record += extras.toStdString();
        ctx_.connection.writeLineUtf8(record);
        if (!newWarehouses.isEmpty()) writeWarehouses(newWarehouses);
        if (!newCounterparties.isEmpty()) writeCounterparties(newCounterparties);
        writeLines(headers);
    }

private:
    void locateColumns(db::Statement& headers) {
        line_.emplace(headers, ctx_.regional());
        const QStringList names = headers.columnNames();
        auto at = [&](const char* name) {
            // Ignoring case lets "DATE" find the column that some kinds name "date".
            for (int i = 0; i < names.size(); ++i)
                if (names[i].compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return i;
            // A missing name means that headerFields and this class no longer fit together, not
            // that the data is bad, hence a logic_error.
            throw std::logic_error(std::string("document header without ") + name);
        };
        type_ = at("TYPE");
        date_ = at("DATE");
        number_ = at("NUMBER");
        iface_ = at("IFACE");
        warehouseOut_ = at("WAREHOUSE_OUT");  // WAREHOUSE_IN, ENT_OUT, ENT_IN follow
    }

    // Each new warehouse with its cells; not guarded apart from the record loop.
    void writeWarehouses(const QStringList& ids) {
        const Statements& s = statements();
        warehouses_.begin.write(ctx_);
        for (const QString& id : ids) {
            // Marked before the query runs. An id without a row in the table is thus not asked for
            // again in this reply; the block simply holds no record for it.
            warehousesSent_.insert(id);
            db::Statement w(ctx_.database());
            w.setText(s.warehouse);
            w.addText(id);
            ctx_.sqlText = w.text();
            // Read whole, because the cells statement below is opened on the same database while
            // this result is still being walked.
            w.openBuffered();
            RecordLine line(w, ctx_.regional());
            for (; !w.atEnd(); w.next()) {
                ctx_.connection.writeLineUtf8(line.build());
                // The cells block stands inside the warehouse block, right after the record it
                // belongs to, and is written even when the warehouse has no cells.
                cells_.begin.write(ctx_);
                db::Statement c(ctx_.database());
                c.setText(s.cells);
                c.addText(id);
                ctx_.open(c);
                ctx_.writeRecords(c);
                cells_.end.write(ctx_);
            }
        }
        warehouses_.end.write(ctx_);
    }

    // Nothing is nested in these records, so each result goes out in one call. An exception passes
    // through write to DownloadDocuments and ends the download.
    void writeCounterparties(const QStringList& ids) {
        counterparties_.begin.write(ctx_);
        for (const QString& id : ids) {
            counterpartiesSent_.insert(id);
            db::Statement e(ctx_.database());
            e.setText(statements().counterparty);
            e.addText(id);
            ctx_.open(e);
            ctx_.writeRecords(e);
        }
        counterparties_.end.write(ctx_);
    }

    // Works in two guarded stages. Until the statement is open nothing of the block has gone out,
    // so a failure is answered in place of the block. After the begin line a failure is answered
    // inside the block, which still gets its end line. Either way the exception stops here and the
    // next document can follow.
    void writeLines(db::Statement& headers) {
        db::Statement lines(ctx_.database());
        QString type, number;
        QDateTime second;
        try {
            // Upper case, to agree with the folded TYPE column. Type, second and number are then
            // bound in the order in which documentLines has its placeholders.
            type = headers.field(type_).asText().toUpper();
            second = secondOf(headers.field(date_));
            number = headers.field(number_).asText();
            lines.setText(statements().lines.pick(ignoreCase_));
            lines.addText(type);
            BindSecond(lines, second);
            lines.addText(number);
            ctx_.open(lines);
        } catch (const std::exception& e) {
            AnswerFailure(ctx_, CommandBlock(ctx_, "ERR_DOC_LINE_"), e);
            return;
        }
        const bool interface777 = headers.field(iface_).asText() == QLatin1String("777");
        lines_.begin.write(ctx_);
        // Allows one bundle attempt for this document, whatever happened with the one before.
        bundleTried_ = false;
        try {
            RecordLine line(lines, ctx_.regional());
            const int unitCount = lines.fieldCount() - 1;
            for (; !lines.atEnd(); lines.next()) {
                ctx_.connection.writeLineUtf8(line.build());
                const QString goodsIdn = lines.field(4).asText();
                if (kind_.bundle) {
                    // Bundle kinds send no separate barcode block for a line; the barcodes of all
                    // the document's goods come within the bundle.
                    writeBundle(goodsIdn, type, second, number);
                    continue;
                }
                writeLineGoods(goodsIdn, interface777);
                writeLineBlock(lineBarcodes_, "ERR_DOC_LINE_BARCODES_", [&] { goods::WriteBarcodeRecords(ctx_, goodsIdn); });
                // The goods and barcode blocks go out for every line of a line kind, the units
                // block only when the count is above 0.
                if (lines.field(unitCount).asInt() > 0)
                    writeLineBlock(lineUnits_, "ERR_DOC_LINE_BARCODES_UNIT_",
                                   [&] { goods::WriteBarcodeUnitRecords(ctx_, goodsIdn); });
            }
        } catch (const std::exception& e) {
            // The document's remaining lines are skipped.
            AnswerFailure(ctx_, CommandBlock(ctx_, "END_"), e);
        }
        lines_.end.write(ctx_);
    }

    template <class Body>
    void writeLineBlock(const BlockLines& block, const char* error, Body body) {
        // On failure the error answer takes the place of the end line.
        block.begin.write(ctx_);
        try {
            body();
        } catch (const std::exception& e) {
            AnswerFailure(ctx_, CommandBlock(ctx_, error), e);
            return;
        }
        block.end.write(ctx_);
    }

    // Bundle kinds: at the first line whose goods did not go out yet, the goods, groups
    // and barcodes of the whole document; what went out before stands as a null line.
    void writeBundle(const QString& goodsIdn, const QString& type, const QDateTime& second, const QString& number) {
        // Two cases give an empty block: the goods went out with an earlier document, or this
        // document has already asked for its bundle, even if that failed. Say goods A went out
        // before and the document has lines A, B and C. Line A gets an empty block; line B fetches
        // the bundle, in which A is a null line and B and C are full records; line C gets an empty
        // block again.
        if (bundleTried_ || goodsSent_.count(goodsIdn.toStdString())) {
            lineGoods_.begin.write(ctx_);
            lineGoods_.end.write(ctx_);
            return;
        }
        bundleTried_ = true;
        try {
            // The result of the document's lines is still open at this point, so the bundle takes
            // its connection from dependentDatabase() and not from database(), which the lines are
            // read from.
            db::Statement b(ctx_.dependentDatabase());
            b.setText(statements().bundle.pick(ignoreCase_));
            b.addText(type);
            BindSecond(b, second);
            b.addText(number);
            goods::BindRecordWarehouse(b, Values::PerWarehouse, ctx_.deviceWarehouse);
            // Opened before the begin line goes out, so a failing query is answered without a
            // half-open block.
            ctx_.open(b);
            lineGoods_.begin.write(ctx_);
            RecordLine line(b, ctx_.regional());
            constexpr int kIdn = 2, kBarcode = 44;
            for (; !b.atEnd(); b.next()) {
                const qint64 part = b.field(0).asInt();
                // Goods and groups are remembered by IDN, barcodes by their own text, each in a
                // separate set. insert reports whether the key is new; a key met before, in this
                // bundle or an earlier one, becomes a null line, so the reply still has one line
                // per row. A null key counts as an empty text.
                SentList& sent = part == 1 ? goodsSent_ : part == 2 ? groupsSent_ : barcodesSent_;
                const std::string id = KeyText(b.value(part == 3 ? kBarcode : kIdn)).value_or(std::string());
                if (!sent.insert(id).second) alreadySent_.write(ctx_);
                else ctx_.connection.writeLineUtf8(line.build());
            }
            lineGoods_.end.write(ctx_);
        } catch (const std::exception& e) {
            AnswerFailure(ctx_, CommandBlock(ctx_, "ERR_DOC_LINE_GOODS_"), e);
        }
    }

    // Line kinds: the goods record of the line's goods with its shelf-life and group blocks.
    void writeLineGoods(const QString& goodsIdn, bool interface777) {
        // Unlike the bundle, this sends the goods record for every line, even when the same goods
        // came before; only groups are held back, through groupsSent_. A shelf-life block and a
        // group block follow each record.
        lineGoods_.begin.write(ctx_);
        try {
            db::Statement g(ctx_.dependentDatabase());
            goods::OpenGoodsRecord(ctx_, g, goodsIdn, true);
            RecordLine line(g, ctx_.regional());
            constexpr int kGroup = 9;
            for (; !g.atEnd(); g.next()) {
                ctx_.connection.writeLineUtf8(line.build());
                life_.begin.write(ctx_);
                // With another interface code or the bare kind name the block goes out empty, so
                // the sequence of blocks after a goods record stays the same.
                if (interface777 && suffix_) {
                    try {
                        goods::WriteShelfLifeRules(ctx_, goodsIdn);
                        life_.end.write(ctx_);
                    } catch (const std::exception& e) {
                        AnswerFailure(ctx_, QStringLiteral("ERR_LIFE_FOR_GOODS"), e);
                    }
                } else {
                    life_.end.write(ctx_);
                }
                const QString group = g.field(kGroup).asText();
                group_.begin.write(ctx_);
                // The set grows by each id WriteGroupChain reports, not just by the goods' own
                // group. Goods whose group went out in another goods' chain therefore get an empty
                // block.
                if (suffix_ && !group.isEmpty() && !groupsSent_.count(group.toStdString())) {
                    try {
                        goods::WriteGroupChain(ctx_, group, [&](const QString& id) { groupsSent_.insert(id.toStdString()); });
                    } catch (const std::exception& e) {
                        AnswerFailure(ctx_, QStringLiteral("ERR_GROUP_FOR_GOODS"), e);
                        // Leaves the goods loop, skipping further rows and this block's end line;
                        // the goods block itself is still closed below.
                        break;
                    }
                }
                group_.end.write(ctx_);
            }
            lineGoods_.end.write(ctx_);
        } catch (const std::exception& e) {
            AnswerFailure(ctx_, CommandBlock(ctx_, "ERR_DOC_LINE_GOODS_"), e);
        }
    }

    ExchangeContext& ctx_;
    const DocumentKind& kind_;
    const bool ignoreCase_;  // the document columns compare without regard to case
    const bool suffix_;
    const BlockLines lines_, lineGoods_, lineBarcodes_, lineUnits_, life_, group_, warehouses_, cells_, counterparties_;
    const FixedLine alreadySent_;
    // Empty until the first header arrives, and so also the sign that the positions below have not
    // been set yet.
    std::optional<RecordLine> line_;
    int type_ = 0, date_ = 0, number_ = 0, iface_ = 0, warehouseOut_ = 0;
    bool bundleTried_ = false;
    // Kept for the whole reply, not per document. The goods and barcode sets serve the bundle
    // kinds only, while the group set is used by writeBundle and writeLineGoods alike.
    SentList goodsSent_, groupsSent_, barcodesSent_;
    QSet<QString> warehousesSent_, counterpartiesSent_;
};

}  // namespace

bool IsDocumentKind(const QString& kind) { return findKind(kind) != nullptr; }

// kindName must be one that IsDocumentKind accepts, since the result of findKind is dereferenced
// without a check. Errors while the type is being settled are answered as a failed count, errors
// from the headers on as failed records.
void DownloadDocuments(ExchangeContext& ctx, const QString& kindName, const TradePointFilter& tradePoint) {
    const DocumentKind& kind = *findKind(kindName);
    const std::size_t index = std::size_t(&kind - kKinds);
    const Statements& s = statements();

    QString type;
    bool ignoreCase = false;
    try {
        ignoreCase = DocumentColumnsIgnoreCase(ctx);
        if (kind.type) {
            type = QString::fromUtf8(kind.type);
        } else {
            // Moves come in two types, and the interface code decides between them: "777" selects
            // the first, any other value, including the 0 that stands for a missing code, the
            // second.
            db::Statement q(ctx.database());
            q.setText(s.interfaceCode);
            ctx.open(q);
            type = q.field(0).asText() == QLatin1String("777") ? QStringLiteral("ПЕРЕБРОСКА") : QStringLiteral("ПЕРЕМЕЩЕНИЕ");
        }
    } catch (const std::exception& e) {
        return AnswerCountFailure(ctx, e);
    }
    // Documents are selected by warehouse in mode 2 as well.
    const bool byWarehouse = ctx.warehouseMode == QLatin1String("1") || ctx.warehouseMode == QLatin1String("2");
    const QString warehouse = ctx.deviceWarehouse;
    const int tradePointMode = int(tradePoint.mode);
    // Adds the parameters strictly in the order in which headerSelection writes its placeholders.
    // For a move at warehouse 7 that is type, 1, 7, 7; for a kind with a trade point it is type,
    // 1, 7, mode, mode, address, mode.
    const Bind bind = [&](db::Statement& q) {
        q.addText(type);
        // In any mode other than 1 and 2 this binds 0, which opens the selection to the documents
        // of all warehouses.
        q.addInt(byWarehouse ? 1 : 0);
        q.addText(warehouse);
        if (kind.warehouse == W::Both) q.addText(warehouse);
        if (!kind.tradePoint) return;
        q.addInt(tradePointMode);
        q.addInt(tradePointMode);
        q.addText(tradePoint.address);
        q.addInt(tradePointMode);
    };
    // A failed count has already been answered, so no records may follow it.
    if (!WriteCountLine(ctx, s.count[index].pick(ignoreCase), bind)) return;

    DocumentReply reply(ctx, kind, ignoreCase);
    try {
        // Read whole: the lines and the document extras are read from the same connection.
        db::Statement headers(ctx.database());
        headers.setText(s.headers[index].pick(ignoreCase));
        bind(headers);
        ctx.sqlText = headers.text();
        headers.openBuffered();
        // A stop is looked for between documents, so it does not cut off one that has been
        // started.
        for (; !headers.atEnd() && !ctx.stopped(); headers.next()) reply.write(headers);
    } catch (const std::exception& e) {
        AnswerRecordsFailure(ctx, e);
    }
}

db::StatementList DocumentStatements() {
    const QString f = QStringLiteral("catalogue download");
    const Statements& s = statements();
    db::StatementList list;
    // Both texts are listed, since either may run, depending on how the database's columns
    // compare.
    auto add = [&](const QString& name, const CollationSql& sql) {
        list.push_back({f, name, sql.upperCased});
        list.push_back({f, name + QStringLiteral(", case-insensitive columns"), sql.plainColumns});
    };
    for (std::size_t i = 0; i < kKindCount; ++i) {
        const QString kind = QString::fromLatin1(kKinds[i].name);
        add(kind + QStringLiteral(" count"), s.count[i]);
        add(kind + QStringLiteral(" headers"), s.headers[i]);
    }
    list.push_back({f, QStringLiteral("interface code"), s.interfaceCode});
    add(QStringLiteral("document lines"), s.lines);
    add(QStringLiteral("document goods bundle"), s.bundle);
    list.push_back({f, QStringLiteral("document warehouse"), s.warehouse});
    list.push_back({f, QStringLiteral("document warehouse cells"), s.cells});
    list.push_back({f, QStringLiteral("document counterparty"), s.counterparty});
    return list;
}

}  // namespace zldr::catalogue
