/*
 * Takes in the lines a terminal sends when it completes a document and stores them under that
 * document's key. CompletionUpload::read pulls the blocks in a fixed order: document lines, serial
 * numbers, pack states, pack lines and, for an order, payments. Each line is parsed into a struct
 * of its own and goes through Impl::take, which either writes it at once through Writer or stages
 * it until apply. In a stock count GoodsResolver first looks up the goods that were meant. When a
 * counted block is aborted, staged records are dropped or the open transaction is rolled back,
 * while the remaining blocks are still read.
 */
#include "handlers/completion_upload.h"

#include "handlers/document_common.h"
#include "handlers/document_status.h"
#include "protocol/counted_block.h"
#include "protocol/exchange.h"
#include "protocol/exchange_context.h"
#include "protocol/record.h"

#include <array>
#include <optional>
#include <variant>
#include <vector>

namespace zldr {

namespace {

// On SQL Server the key condition takes its second as a range, which ends the part of the
// key's index that a seek uses: each line of a long upload would pass over all lines of its
// document. A line is looked up instead at the exact date the key names and, apart, in the
// rest of that second (empty in practice), each a seek of the whole key; the look-up
// returns each row's exact date (as ISO 8601 text, read back the same under any language
// setting), by which the line is then changed.
QString exactKey() { return QStringLiteral("TYPE = :TYPE and DATE = :DATE and NUMBER = :NUMBER"); }
// Strictly after :DATE, so a row at the exact date is found by exactKey alone and the two halves
// of a union do not return the same row twice.
QString restOfSecond() { return QStringLiteral("TYPE = :TYPE and DATE > :DATE and DATE < :DATE_END and NUMBER = :NUMBER"); }

// Writer takes the dates from column 1, so LINE_DATE has to stay second in every select here. On
// SQLite a single key condition covers the whole second and DATE comes back as it is stored.
const db::NamedSql kLineExists(db::Sql{
    "select LINENUM, CONVERT(varchar(33), DATE, 126) as LINE_DATE from dbo.DOC_LINE where " + exactKey() +
        " and LINENUM = :LINENUM union all select LINENUM, CONVERT(varchar(33), DATE, 126) as LINE_DATE from dbo.DOC_LINE "
        "where " + restOfSecond() + " and LINENUM = :LINENUM",
    "select LINENUM, DATE as LINE_DATE from DOC_LINE where " + KeyCondition(db::Dialect(db::Engine::Sqlite)) +
        " and LINENUM = :LINENUM"});
// A line by its whole key, the date as the look-up gave it.
const QString kLineKey = QStringLiteral("TYPE = :TYPE and DATE = :LINE_DATE and NUMBER = :NUMBER and LINENUM = :LINENUM");
// PRICE_SUPPLIER, PRINTPRICE, SN_STOR, PRINTPRICE_RETAIL, SUMPAY and DSCN get a literal 0 here.
// The literals match their columns by position alone, so the column list and the value list have
// to be edited together.
const db::NamedSql kLineInsert(db::Sql::forBoth([](const db::Dialect& d) {
    return "insert into " + d.table("DOC_LINE") + " (TYPE, DATE, NUMBER, LINENUM, IDN, COUNT_PLAN, "
           "CODE_PERSONAL_INS, SCAN_GOODS, GOODS_SHOWCASE, HGOODS_SHOWCASE, PRICE_SHOWCASE, HPRICE_SHOWCASE, "
           "COUNT_FACT, COUNT_SALE, PRICE_RETAIL, PRICE_SUPPLIER, BARCODE, PRINTPRICE, NEW_GOODS, CMT, ENTER_IDN, "
           "ENTER_ARTICUL, ENTER_BARCODE, ENTER_NAME, AUTOASSEMBL, DSCRN_PARAM, SN_STOR, PRINTPRICE_RETAIL, "
           "SUMPAY, DSCN) values (:TYPE, :DATE, :NUMBER, :LINENUM, :IDN, :COUNT_PLAN, :CODE_PERSONAL_INS, "
           ":SCAN_GOODS, :GOODS_SHOWCASE, :HGOODS_SHOWCASE, :PRICE_SHOWCASE, :HPRICE_SHOWCASE, :COUNT_FACT, "
           ":COUNT_SALE, :PRICE_RETAIL, 0, :BARCODE, 0, :NEW_GOODS, :CMT, :ENTER_IDN, :ENTER_ARTICUL, "
           ":ENTER_BARCODE, :ENTER_NAME, :AUTOASSEMBL, :DSCRN_PARAM, 0, 0, 0, 0)";
}));
// A column given NULL keeps its value: IDN unless the goods were resolved, CODE_PERSONAL_INS,
// COUNT_PLAN and DSCRN_PARAM unless sent, PRICE_RETAIL unless the line was added on the terminal.
const db::NamedSql kLineUpdate(db::Sql::forBoth([](const db::Dialect& d) {
    // Columns without coalesce are overwritten by every upload, also with a null or an empty text.
    // NEW_GOODS, ENTER_IDN, ENTER_ARTICUL and ENTER_BARCODE are not in the list and keep what they
    // had.
    return "update " + d.table("DOC_LINE") + " set IDN = coalesce(:IDN, IDN), "
           "CODE_PERSONAL_INS = coalesce(:CODE_PERSONAL_INS, CODE_PERSONAL_INS), SCAN_GOODS = :SCAN_GOODS, "
           "GOODS_SHOWCASE = :GOODS_SHOWCASE, HGOODS_SHOWCASE = :HGOODS_SHOWCASE, "
           "PRICE_SHOWCASE = :PRICE_SHOWCASE, HPRICE_SHOWCASE = :HPRICE_SHOWCASE, "
           "COUNT_PLAN = coalesce(:COUNT_PLAN, COUNT_PLAN), DSCRN_PARAM = coalesce(:DSCRN_PARAM, DSCRN_PARAM), "
           "CMT = :CMT, ENTER_NAME = :ENTER_NAME, AUTOASSEMBL = :AUTOASSEMBL, COUNT_FACT = :COUNT_FACT, "
           "COUNT_SALE = :COUNT_SALE, BARCODE = :BARCODE, PRICE_RETAIL = coalesce(:PRICE_RETAIL, "
           "PRICE_RETAIL) where " + kLineKey;
}));
// Works from the document's key and line number without the date look-up, hence one delete for the
// exact date and one for the rest of the second.
const db::NamedSql kLinePacksDelete(db::Sql{
    "delete from dbo.DOC_LINE_PACK where " + exactKey() + " and LINENUM = :LINENUM;\r\n"
    "delete from dbo.DOC_LINE_PACK where " + restOfSecond() + " and LINENUM = :LINENUM",
    "delete from DOC_LINE_PACK where " + KeyCondition(db::Dialect(db::Engine::Sqlite)) + " and LINENUM = :LINENUM"});
const db::NamedSql kLineDelete(db::Sql::forBoth([](const db::Dialect& d) {
    return "delete from " + d.table("DOC_LINE") + " where " + kLineKey;
}));

const db::Sql kUnknownGoodsCount{"select count (idn) c from dbo.goods where idn = ''",
                                 "select count (idn) c from goods where idn = ''"};
const db::Sql kUnknownGoodsInsert{"insert into dbo.goods (idn, name) values ('', 'Неизвестный товар')",
                                  "insert into goods (idn, name) values ('', 'Неизвестный товар')"};

// The articul is bound first, the id second. A comparison with a bound null is true for no row,
// which GoodsResolver uses to leave out an entry that is blank.
const db::Sql kGoodsByEntry{"select top (1) IDN from dbo.GOODS where ARTICUL = ? or IDN = ?",
                            "select IDN from GOODS where ARTICUL = ? or IDN = ? limit 1"};
const db::Sql kGoodsByBarcode{"select top (1) IDN from dbo.BARCODES where BARCODE = ? or BARCODE = ? or BARCODE = ?",
                              "select IDN from BARCODES where BARCODE = ? or BARCODE = ? or BARCODE = ? limit 1"};

// A serial number is identified by document, line and SN_GOODS. The IDN returned here is what
// kSnUpdate then goes by.
const db::NamedSql kSnFind(db::Sql::forBoth([](const db::Dialect& d) {
    return "select IDN from " + d.table("DOC_LINE_SN") + " where " + KeyCondition(d) +
           " and LINENUM = :LINENUM and SN_GOODS = :SN_GOODS";
}));
// RATE, IDN_GOODS and DATE_INS are left out, so a repeated upload keeps the values of the first
// insert.
const db::NamedSql kSnUpdate(db::Sql::forBoth([](const db::Dialect& d) {
    return "update " + d.table("DOC_LINE_SN") + " set COUNT_FACT = :COUNT_FACT, NAME = :NAME, "
           "REC_STAT = :REC_STAT, BARCODE = :BARCODE, IDDEV = :IDDEV, STORY = :STORY, "
           "ERRSTORY = :ERRSTORY where IDN = :IDN";
}));
const db::NamedSql kSnInsert(db::Sql::forBoth([](const db::Dialect& d) {
    return "insert into " + d.table("DOC_LINE_SN") + " (TYPE, DATE, NUMBER, LINENUM, BARCODE, RATE, COUNT_FACT, "
           "IDN_GOODS, SN_GOODS, NAME, DATE_INS, REC_STAT, IDDEV, STORY, ERRSTORY) values (:TYPE, :DATE, :NUMBER, "
           ":LINENUM, :BARCODE, :RATE, :COUNT_FACT, :IDN_GOODS, :SN_GOODS, :NAME, :DATE_INS, :REC_STAT, :IDDEV, "
           ":STORY, :ERRSTORY)";
}));

// The pack is addressed by its own IDN, without the document key. If no pack has that IDN, the
// statement changes nothing and raises no error.
const db::Sql kPackState{"update dbo.DOC_PACK set REC_STAT = ? where IDN = ?",
                         "update DOC_PACK set REC_STAT = ? where IDN = ?"};

// The conditions on LINENUM and IDN_PACK stand in both halves of the union; a condition added to
// one half has to go into the other as well.
const db::NamedSql kPackLineFind(db::Sql{
    "select IDN from dbo.DOC_LINE_PACK where " + exactKey() + " and LINENUM = :LINENUM and IDN_PACK = :IDN_PACK "
    "union all select IDN from dbo.DOC_LINE_PACK where " + restOfSecond() + " and LINENUM = :LINENUM and IDN_PACK = :IDN_PACK",
    "select IDN from DOC_LINE_PACK where " + KeyCondition(db::Dialect(db::Engine::Sqlite)) +
        " and LINENUM = :LINENUM and IDN_PACK = :IDN_PACK"});
const db::NamedSql kPackLineUpdate(db::Sql::forBoth([](const db::Dialect& d) {
    return "update " + d.table("DOC_LINE_PACK") + " set COUNT_FACT = :COUNT_FACT, NAME = :NAME, "
           "REC_STAT = :REC_STAT where IDN = :IDN";
}));
const db::NamedSql kPackLineInsert(db::Sql::forBoth([](const db::Dialect& d) {
    return "insert into " + d.table("DOC_LINE_PACK") + " (TYPE, DATE, NUMBER, LINENUM, IDN_PACK, IDN_GOODS, "
           "COUNT_FACT, NAME, DATE_INS, REC_STAT) values (:TYPE, :DATE, :NUMBER, :LINENUM, :IDN_PACK, :IDN_GOODS, "
           ":COUNT_FACT, :NAME, :DATE_INS, :REC_STAT)";
}));

// Payments are only inserted; nothing looks for an earlier row, so each payment line that is
// stored adds one.
const db::NamedSql kPayment(db::Sql::forBoth([](const db::Dialect& d) {
    return "insert into " + d.table("DOC_HEADER_PAY") + " (TYPE, DATE, NUMBER, DATE_INS, SUMPAY, SUMAVANS, "
           "PRZPAYAVANS, NUM_TERMINAL, CMT, NAME, IDDEV) values (:TYPE, :DATE, :NUMBER, :DATE_INS, :SUMPAY, "
           ":SUMAVANS, :PRZPAYAVANS, :NUM_TERMINAL, :CMT, :NAME, :IDDEV)";
}));

const QString kAck = QStringLiteral("<ExecSQLOK></ExecSQLOK>");

// ---- the lines, parsed by their rules

struct DocLine {
    qint64 lineNum = 0;
    QString idn, enterIdn, enterArticul, enterBarcode, enterName, barcode, cmt, newGoods, recStat;
    QString resolved;  // the goods a stock count found for the line, if any
    // Null in countPlan, codePersonalIns or dscrnParam means not sent, and an update then keeps
    // the stored value, whereas a sent 0 replaces it. The counts and autoAssembl become 0 when
    // missing and are written as such.
    SqlValue countPlan, codePersonalIns, countFact, countSale, priceRetail, dscrnParam, autoAssembl;
    std::array<SqlValue, 5> marks;  // SCAN_GOODS, GOODS_SHOWCASE, HGOODS_SHOWCASE, PRICE_SHOWCASE, HPRICE_SHOWCASE
};

struct SnLine {
    qint64 lineNum = 0;
    QString barcode, idnGoods, snGoods, name;
    SqlValue rate, countFact, dateIns, recStat, device, story, errStory;
};

struct PackState {
    qint64 idn = 0;
    SqlValue recStat;
};

struct PackLine {
    qint64 lineNum = 0, idnPack = 0;
    QString idnGoods, name;
    SqlValue countFact, dateIns, recStat;
};

struct Payment {
    SqlValue dateIns, sumPay, sumAvans, przPayAvans;
    QString numTerminal, cmt, name, device;
};

using Record = std::variant<DocLine, SnLine, PackState, PackLine, Payment>;

// The tags are static, so they are built once and reused for each line of a long upload. LINENUM
// has no default, because Writer finds the stored row by it.
DocLine readDocLine(const QString& line) {
    static const Tag lineNum("LINENUM"), idn("IDN"), enterIdn("ENTER_IDN"), enterArticul("ENTER_ARTICUL"),
        enterBarcode("ENTER_BARCODE"), enterName("ENTER_NAME"), barcode("BARCODE"), countPlan("COUNT_PLAN"),
        countFact("COUNT_FACT"), countSale("COUNT_SALE"), priceRetail("PRICE_RETAIL"), cpi("CODE_PERSONAL_INS"),
        dscrn("DSCRN_PARAM"), autoAssembl("AUTOASSEMBL"), cmt("CMT"), newGoods("NEW_GOODS"), recStat("REC_STAT");
    static const std::array<Tag, 5> marks{Tag("SCAN_GOODS"), Tag("GOODS_SHOWCASE"), Tag("HGOODS_SHOWCASE"),
                                          Tag("PRICE_SHOWCASE"), Tag("HPRICE_SHOWCASE")};
    DocLine d;
    d.lineNum = RequiredInt(lineNum.in(line));
    d.idn = idn.in(line);
    d.enterIdn = enterIdn.in(line);
    d.enterArticul = enterArticul.in(line);
    d.enterBarcode = enterBarcode.in(line);
    d.enterName = enterName.in(line);
    d.barcode = barcode.in(line);
    d.cmt = cmt.in(line);
    d.newGoods = newGoods.in(line);
    d.recStat = recStat.in(line);
    d.countPlan = DecimalOrNull(countPlan.in(line));
    d.codePersonalIns = TextOrNull(cpi.in(line));
    d.countFact = DecimalOr(countFact.in(line), 0);
    d.countSale = DecimalOr(countSale.in(line), 0);
    d.priceRetail = DecimalOr(priceRetail.in(line), 0);
    d.dscrnParam = IntOrNull(dscrn.in(line));
    d.autoAssembl = IntOr(autoAssembl.in(line), 0);
    // These marks and the names in Writer::setMarks run in parallel, with SCAN_GOODS at index 0 in
    // both, so a change of order has to be made in both places. A missing mark stays null, and on
    // an update it clears the stored one.
    for (std::size_t i = 0; i < marks.size(); ++i) d.marks[i] = DecimalOrNull(marks[i].in(line));
    return d;
}

// LINENUM and DATE_INS have no default. Of the numbers, RATE falls back to 1 and the others to 0,
// while a missing IDDEV or ERRSTORY becomes null instead of an empty text.
SnLine readSnLine(const QString& line) {
    static const Tag lineNum("LINENUM"), barcode("BARCODE"), rate("RATE"), countFact("COUNT_FACT"),
        idnGoods("IDN_GOODS"), snGoods("SN_GOODS"), name("NAME"), dateIns("DATE_INS"), recStat("REC_STAT"),
        iddev("IDDEV"), story("STORY"), errStory("ERRSTORY");
    SnLine s;
    s.lineNum = RequiredInt(lineNum.in(line));
    s.barcode = barcode.in(line);
    s.idnGoods = idnGoods.in(line);
    s.snGoods = snGoods.in(line);
    s.name = name.in(line);
    s.rate = DecimalOr(rate.in(line), 1);  // the column's own default
    s.countFact = DecimalOr(countFact.in(line), 0);
    s.dateIns = RequiredDate(dateIns.in(line));
    s.recStat = IntOr(recStat.in(line), 0);
    s.device = TextOrNull(iddev.in(line));
    s.story = IntOr(story.in(line), 0);
    s.errStory = TextOrNull(errStory.in(line));
    return s;
}

PackState readPackState(const QString& line) {
    static const Tag idn("IDN"), recStat("REC_STAT");
    return {RequiredInt(idn.in(line)), IntOr(recStat.in(line), 0)};
}

// The line number and the pack id have no default, since Writer looks the stored row up by these
// two within the document.
PackLine readPackLine(const QString& line) {
    static const Tag lineNum("LINENUM"), idnPack("IDN_PACK"), idnGoods("IDN_GOODS"), countFact("COUNT_FACT"),
        name("NAME"), dateIns("DATE_INS"), recStat("REC_STAT");
    PackLine p;
    p.lineNum = RequiredInt(lineNum.in(line));
    p.idnPack = RequiredInt(idnPack.in(line));
    p.idnGoods = idnGoods.in(line);
    p.name = name.in(line);
    p.countFact = DecimalOr(countFact.in(line), 0);
    p.dateIns = RequiredDate(dateIns.in(line));
    p.recStat = IntOr(recStat.in(line), 0);
    return p;
}

// There is no line number here: a payment belongs to the document as a whole. Missing sums count
// as 0.
Payment readPayment(const QString& line) {
    static const Tag dateIns("DATE_INS"), sumPay("SUMPAY"), sumAvans("SUMAVANS"), prz("PRZPAYAVANS"),
        numTerminal("NUM_TERMINAL"), cmt("CMT"), name("NAME"), iddev("IDDEV");
    Payment p;
    p.dateIns = RequiredDate(dateIns.in(line));
    p.sumPay = DecimalOr(sumPay.in(line), 0);
    p.sumAvans = DecimalOr(sumAvans.in(line), 0);
    p.przPayAvans = IntOr(prz.in(line), 0);
    p.numTerminal = numTerminal.in(line);
    p.cmt = cmt.in(line);
    p.name = name.in(line);
    p.device = iddev.in(line);
    return p;
}

// One statement of the upload, prepared once and run for every line; values by name.
class Prepared {
public:
    // sql is kept by reference and must outlive the object; the statements passed in are constants
    // of this namespace.
    Prepared(ExchangeContext& ctx, const db::NamedSql& sql) : ctx_(ctx), sql_(sql) {}
    // Has to be called before first, column or execute, as q_ is null until then. The statement is
    // created on first use, so an upload without serial numbers never creates the serial number
    // statements; later calls clear it and use it again.
    db::NamedStatement& start() {
        if (!q_) q_ = std::make_unique<db::NamedStatement>(ctx_.database(), sql_);
        q_->clear();
        return *q_;
    }
    // The first column of the first row, if any; the result is closed again.
    std::optional<QString> first() {
        // No value means there was no row; a row whose first column is empty still gives one. The
        // store methods choose between update and insert by this difference.
        db::Statement& q = q_->bind();
        ctx_.open(q);
        std::optional<QString> v;
        if (!q.atEnd()) v = q.field(0).asText();
        q.close();
        return v;
    }
    // A column of every row; the result is closed again.
    std::vector<QString> column(int index) {
        db::Statement& q = q_->bind();
        ctx_.open(q);
        std::vector<QString> values;
        // The rows are copied out and the result closed before returning, so the caller can change
        // the same rows while going through the values.
        for (; !q.atEnd(); q.next()) values.push_back(q.field(index).asText());
        q.close();
        return values;
    }
    void execute() { ctx_.execute(q_->bind()); }

private:
    ExchangeContext& ctx_;
    const db::NamedSql& sql_;
    std::unique_ptr<db::NamedStatement> q_;
};

// The same for the few statements with a value or two, bound in order.
class PreparedPositional {
public:
    PreparedPositional(ExchangeContext& ctx, const db::Sql& sql) : ctx_(ctx), sql_(sql) {}
    // The caller adds the values after this call, in the order of the placeholders. Parameters
    // left from the line before have to be cleared first, because they are matched by position.
    db::Statement& start() {
        if (!q_) {
            q_ = std::make_unique<db::Statement>(ctx_.database());
            q_->setText(sql_);
        }
        q_->close();
        q_->clearParameters();
        return *q_;
    }
    // Runs with the parameters added since start and leaves the result closed, ready for the next
    // start.
    std::optional<QString> first() {
        ctx_.open(*q_);
        std::optional<QString> v;
        if (!q_->atEnd()) v = q_->field(0).asText();
        q_->close();
        return v;
    }
    void execute() { ctx_.execute(*q_); }

private:
    ExchangeContext& ctx_;
    const db::Sql& sql_;
    std::unique_ptr<db::Statement> q_;
};

// Writes the lines of one document.
class Writer {
public:
    Writer(ExchangeContext& ctx, const StatusLine& st) : ctx_(ctx), st_(st) {}

    // std::visit calls the store overload for the type the record holds. A type added to Record
    // does not compile until it has a store of its own.
    void write(const Record& r) {
        std::visit([this](const auto& line) { store(line); }, r);
    }

private:
    // A statement on the document's line lineNum: the key condition and the line number.
    db::NamedStatement& onLine(Prepared& p, qint64 lineNum) {
        // Meant for conditions: BindKey fills the names of the key condition, which finds rows
        // anywhere in the document's second. newRow, in contrast, fills the key columns of an
        // insert.
        db::NamedStatement& q = p.start();
        BindKey(q, st_.key);
        q.set(u"LINENUM", SqlValue::integer(lineNum));
        return q;
    }
    // The document's line lineNum at the exact date the line look-up gave.
    db::NamedStatement& atLine(Prepared& p, qint64 lineNum, const QString& date) {
        // The date goes back as the very text the look-up returned, so the statement hits the rows
        // at that exact date and not the whole second.
        db::NamedStatement& q = p.start();
        q.set(u"TYPE", SqlValue::text(st_.key.type))
            .set(u"LINE_DATE", SqlValue::text(date))
            .set(u"NUMBER", SqlValue::text(st_.key.number))
            .set(u"LINENUM", SqlValue::integer(lineNum));
        return q;
    }
    // A new row of the document: its key columns and line number.
    db::NamedStatement& newRow(Prepared& p, qint64 lineNum) {
        db::NamedStatement& q = p.start();
        BindKeyColumns(q, st_.key);
        q.set(u"LINENUM", SqlValue::integer(lineNum));
        return q;
    }

    void store(const DocLine& d) {
        onLine(lineExists_, d.lineNum);
        // The line's rows in the key's second, by their exact dates (one, in practice).
        const std::vector<QString> dates = lineExists_.column(1);
        const bool found = !dates.empty();
        const bool deleted = d.recStat == QLatin1String("2");
        const bool addedHere = d.newGoods == QLatin1String("1");
        const bool stockCount = st_.key.type == kTypeStockCount;
        if (!found && !deleted && (addedHere || (stockCount && d.newGoods.isEmpty()))) {
            // The goods row that lines without an id refer to is made sure of before such a line
            // is inserted.
            if (d.idn.isEmpty()) ensureUnknownGoods();
            db::NamedStatement& q = newRow(lineInsert_, d.lineNum);
            // idn is the id the terminal sent or the one the resolver put in its place. There is
            // no older value to keep here, so a missing COUNT_PLAN becomes 0, while the update
            // below passes the null on.
            q.set(u"IDN", SqlValue::text(d.idn))
                .set(u"COUNT_PLAN", d.countPlan.isNull() ? SqlValue::decimal(0) : d.countPlan)
                .set(u"CODE_PERSONAL_INS", d.codePersonalIns)
                .set(u"COUNT_FACT", d.countFact)
                .set(u"COUNT_SALE", d.countSale)
                .set(u"PRICE_RETAIL", d.priceRetail)
                .set(u"BARCODE", SqlValue::text(d.barcode))
                .set(u"NEW_GOODS", SqlValue::text(d.newGoods))
                .set(u"CMT", SqlValue::text(d.cmt))
                .set(u"ENTER_IDN", SqlValue::text(d.enterIdn))
                .set(u"ENTER_ARTICUL", SqlValue::text(d.enterArticul))
                .set(u"ENTER_BARCODE", SqlValue::text(d.enterBarcode))
                .set(u"ENTER_NAME", SqlValue::text(d.enterName))
                .set(u"AUTOASSEMBL", d.autoAssembl)
                .set(u"DSCRN_PARAM", d.dscrnParam);
            setMarks(q, d);
            lineInsert_.execute();
        } else if (!deleted) {
            for (const QString& date : dates) {
                db::NamedStatement& q = atLine(lineUpdate_, d.lineNum, date);
                // Only an id found by the resolver may replace the stored one. Otherwise resolved
                // is empty, null is bound and coalesce keeps the column; the id the terminal sent
                // is not used for an update.
                q.set(u"IDN", TextOrNull(d.resolved))
                    .set(u"CODE_PERSONAL_INS", d.codePersonalIns)
                    .set(u"COUNT_PLAN", d.countPlan)
                    .set(u"DSCRN_PARAM", d.dscrnParam)
                    .set(u"CMT", SqlValue::text(d.cmt))
                    .set(u"ENTER_NAME", SqlValue::text(d.enterName))
                    .set(u"AUTOASSEMBL", d.autoAssembl)
                    .set(u"COUNT_FACT", d.countFact)
                    .set(u"COUNT_SALE", d.countSale)
                    .set(u"BARCODE", SqlValue::text(d.barcode))
                    .set(u"PRICE_RETAIL", addedHere ? d.priceRetail : SqlValue::null());
                setMarks(q, d);
                lineUpdate_.execute();
            }
        } else if (addedHere) {
            // A line the back office sent stays, even when the terminal deleted it.
            onLine(linePacksDelete_, d.lineNum);
            linePacksDelete_.execute();
            for (const QString& date : dates) {
                atLine(lineDelete_, d.lineNum, date);
                lineDelete_.execute();
            }
        }
    }

    static void setMarks(db::NamedStatement& q, const DocLine& d) {
        static const std::array<QString, 5> kMarkNames{"SCAN_GOODS", "GOODS_SHOWCASE", "HGOODS_SHOWCASE",
                                                       "PRICE_SHOWCASE", "HPRICE_SHOWCASE"};
        for (std::size_t i = 0; i < d.marks.size(); ++i) q.set(kMarkNames[i], d.marks[i]);
    }

    void ensureUnknownGoods() {
        // The flag is set only once the row is known to exist, so the check runs once per upload,
        // but is repeated if the insert threw an exception. A count of 0 and a missing result both
        // lead to the insert.
        if (unknownGoodsReady_) return;
        unknownGoodsCount_.start();
        if (unknownGoodsCount_.first().value_or(QString()).toLongLong() == 0) {
            unknownGoodsInsert_.start();
            unknownGoodsInsert_.execute();
        }
        unknownGoodsReady_ = true;
    }

    void store(const SnLine& s) {
        // Looks the number up first, so that sending the same serial number line again changes the
        // stored row instead of adding a second one.
        onLine(snFind_, s.lineNum).set(u"SN_GOODS", SqlValue::text(s.snGoods));
        if (const std::optional<QString> idn = snFind_.first()) {
            snUpdate_.start()
                .set(u"COUNT_FACT", s.countFact)
                .set(u"NAME", SqlValue::text(s.name))
                .set(u"REC_STAT", s.recStat)
                .set(u"BARCODE", SqlValue::text(s.barcode))
                .set(u"IDDEV", s.device)
                .set(u"STORY", s.story)
                .set(u"ERRSTORY", s.errStory)
                .set(u"IDN", SqlValue::integer(idn->toLongLong()));
            snUpdate_.execute();
            return;
        }
        newRow(snInsert_, s.lineNum)
            .set(u"BARCODE", SqlValue::text(s.barcode))
            .set(u"RATE", s.rate)
            .set(u"COUNT_FACT", s.countFact)
            .set(u"IDN_GOODS", SqlValue::text(s.idnGoods))
            .set(u"SN_GOODS", SqlValue::text(s.snGoods))
            .set(u"NAME", SqlValue::text(s.name))
            .set(u"DATE_INS", s.dateIns)
            .set(u"REC_STAT", s.recStat)
            .set(u"IDDEV", s.device)
            .set(u"STORY", s.story)
            .set(u"ERRSTORY", s.errStory);
        snInsert_.execute();
    }

    void store(const PackState& p) {
        db::Statement& q = packState_.start();
        // The state comes first and the id second, as the placeholders of kPackState stand.
        p.recStat.bindTo(q);
        q.addInt(p.idn);
        packState_.execute();
    }

    void store(const PackLine& p) {
        // The same look-up, then update or insert, as for serial numbers, with the pack id as the
        // extra key. A repeated line changes count, name and state; IDN_GOODS and DATE_INS keep
        // their first values.
        onLine(packLineFind_, p.lineNum).set(u"IDN_PACK", SqlValue::integer(p.idnPack));
        if (const std::optional<QString> idn = packLineFind_.first()) {
            packLineUpdate_.start()
                .set(u"COUNT_FACT", p.countFact)
                .set(u"NAME", SqlValue::text(p.name))
                .set(u"REC_STAT", p.recStat)
                .set(u"IDN", SqlValue::integer(idn->toLongLong()));
            packLineUpdate_.execute();
            return;
        }
        newRow(packLineInsert_, p.lineNum)
            .set(u"IDN_PACK", SqlValue::integer(p.idnPack))
            .set(u"IDN_GOODS", SqlValue::text(p.idnGoods))
            .set(u"COUNT_FACT", p.countFact)
            .set(u"NAME", SqlValue::text(p.name))
            .set(u"DATE_INS", p.dateIns)
            .set(u"REC_STAT", p.recStat);
        packLineInsert_.execute();
    }

    void store(const Payment& p) {
        // Binds the key columns directly instead of through newRow, because the payment insert has
        // no LINENUM to set.
        db::NamedStatement& q = payment_.start();
        BindKeyColumns(q, st_.key);
        q.set(u"DATE_INS", p.dateIns)
            .set(u"SUMPAY", p.sumPay)
            .set(u"SUMAVANS", p.sumAvans)
            .set(u"PRZPAYAVANS", p.przPayAvans)
            .set(u"NUM_TERMINAL", SqlValue::text(p.numTerminal))
            .set(u"CMT", SqlValue::text(p.cmt))
            .set(u"NAME", SqlValue::text(p.name))
            .set(u"IDDEV", SqlValue::text(p.device));
        payment_.execute();
    }

    // ctx_ must stay declared above the statements: members are initialised in order of
    // declaration, and the initialisers below use it. Both references have to outlive the Writer.
    ExchangeContext& ctx_;
    const StatusLine& st_;
    bool unknownGoodsReady_ = false;
    Prepared lineExists_{ctx_, kLineExists}, lineInsert_{ctx_, kLineInsert}, lineUpdate_{ctx_, kLineUpdate},
        linePacksDelete_{ctx_, kLinePacksDelete}, lineDelete_{ctx_, kLineDelete}, snFind_{ctx_, kSnFind},
        snUpdate_{ctx_, kSnUpdate}, snInsert_{ctx_, kSnInsert}, packLineFind_{ctx_, kPackLineFind},
        packLineUpdate_{ctx_, kPackLineUpdate}, packLineInsert_{ctx_, kPackLineInsert}, payment_{ctx_, kPayment};
    PreparedPositional unknownGoodsCount_{ctx_, kUnknownGoodsCount}, unknownGoodsInsert_{ctx_, kUnknownGoodsInsert},
        packState_{ctx_, kPackState};
};

// The goods of a stock count line: what the user typed or scanned, looked up directly,
// else decoded as a weight barcode.
class GoodsResolver {
public:
    // The layouts are only referenced here; Impl owns the list and has to keep it alive as long as
    // the resolver.
    GoodsResolver(ExchangeContext& ctx, const std::vector<TSetSace>& layouts)
        : layouts_(layouts), weights_(ctx), byEntry_(ctx, kGoodsByEntry), byBarcode_(ctx, kGoodsByBarcode) {}

    // Sets idn and resolved together or leaves both alone. It tries the entered articul or id,
    // then the codes as barcodes, then the weight barcode, and the first hit wins. With idn 105
    // and enterIdn empty or 88 the line is left as it is; with 105 in both, the search runs.
    void resolve(DocLine& d) {
        // A goods id chosen on the terminal stands unless it is just what was typed in.
        if (!d.idn.isEmpty() && (d.enterIdn.isEmpty() || d.enterIdn != d.idn)) return;
        QString found;
        // With all four entries blank the two queries could match nothing, so they are not run.
        if (!d.barcode.isEmpty() || !d.enterBarcode.isEmpty() || !d.enterIdn.isEmpty() || !d.enterArticul.isEmpty()) {
            // Empty entries match nothing: a blank articul must not pick some goods without one.
            db::Statement& g = byEntry_.start();
            TextOrNull(d.enterArticul).bindTo(g);
            TextOrNull(d.enterIdn).bindTo(g);
            found = byEntry_.first().value_or(QString());
            // Asked only when the entry look-up found nothing. The entered id is tried here too,
            // so a barcode that was typed in as an id is still found.
            if (found.isEmpty()) {
                db::Statement& b = byBarcode_.start();
                for (const QString* v : {&d.barcode, &d.enterBarcode, &d.enterIdn}) TextOrNull(*v).bindTo(b);
                found = byBarcode_.first().value_or(QString());
            }
        }
        if (found.isEmpty()) {
            // Takes the first code that is not blank: the barcode, then the entered barcode, then
            // the entered id. An articul alone is not decoded.
            QString code = d.barcode;
            if (code.isEmpty()) code = d.enterBarcode;
            if (code.isEmpty()) code = d.enterIdn;
            if (!code.isEmpty()) found = DecodeWeightBarcode(code, layouts_, weights_);
        }
        // When nothing was found resolved stays empty, so an update keeps the stored goods and an
        // insert uses idn as sent. On a hit both fields are set, because the insert reads idn and
        // the update reads resolved.
        if (found.isEmpty()) return;
        d.idn = found;
        d.resolved = found;
    }

private:
    const std::vector<TSetSace>& layouts_;
    DatabaseWeightLookup weights_;
    PreparedPositional byEntry_, byBarcode_;
};

}  // namespace

struct CompletionUpload::Impl {
    // The resolver gets a reference to the member layouts, not to the parameter l, so layouts must
    // stay declared above resolver. For the same reason an Impl must not be copied or moved: the
    // copy's resolver would still point at the first object's list.
    Impl(ExchangeContext& c, const StatusLine& s, std::vector<TSetSace> l, Mode m)
        : ctx(c), st(s), layouts(std::move(l)), mode(m), writer(c, s), resolver(c, layouts) {
        const QString& line = ctx.commandLine;
        static const QString word = QStringLiteral("SETDOCSTATUS_");
        // Lines are acknowledged only when something follows the word, as in SETDOCSTATUS_X; the
        // word with nothing after it gets no acknowledgements.
        acks = line.startsWith(word) && line.size() > word.size();
        // The document's key in readable form, used for the log alone.
        what = QStringLiteral("TYPE = '") + st.key.type + QStringLiteral("', DATE = ") + st.key.dateText() +
               QStringLiteral(", NUMBER = '") + st.key.number + u'\'';
    }

    // A line of the completion: written now or kept for later, then acknowledged.
    void take(Record r) {
        // The acknowledgement comes last, so a line whose write throws gets none. For a staged
        // line it says only that the line was received; storing it waits for apply.
        if (mode == Mode::Direct) writer.write(r);
        else staged.push_back(std::move(r));
        ack();
    }

    // A terminal gone is found by the next read.
    void ack() {
        if (acks) WriteIgnoringErrors(ctx, kAck);
    }

    template <class Parse>
    void counted(const CountedBlockFrame& frame, Parse parse, const QString& reasonLog, const QString& reasonTag) {
        // parse runs only while there has been no abort. It may do more than split text: for a
        // stock count it also queries the database for the goods.
        const CountedBlock block = ReadCountedBlock(ctx, frame, [&](const QString& line) {
            // After an abort the terminal still sends the rest; none of it is kept.
            if (aborted) return ack();
            take(parse(line));
        });
        if (block.outcome != CountedBlock::Outcome::Aborted) return;
        ctx.log(QStringLiteral("Прервано завершение документа ") + what);
        ctx.log(reasonLog + TagValue(block.abortLine, reasonTag));
        // Once this is set take is not called again, so no later line is written or staged. Staged
        // records have not reached the database, and clearing the list is enough for them. In
        // Direct mode lines have been written already, and the rollback undoes everything in the
        // open transaction, not just the lines of this block.
        aborted = true;
        staged.clear();
        db::Connection& c = ctx.database();
        if (mode == Mode::Direct && c.inTransaction()) c.rollback();
    }

    ExchangeContext& ctx;
    // Held by reference and needed until apply is done, because Writer takes the document key from
    // it for every record.
    const StatusLine& st;
    std::vector<TSetSace> layouts;
    Mode mode;
    Writer writer;
    GoodsResolver resolver;
    bool acks = false;
    bool aborted = false;
    QString what;
    // Kept in order of arrival, which apply preserves: document lines are stored before their
    // serial numbers and packs.
    std::vector<Record> staged;
};

CompletionUpload::CompletionUpload(ExchangeContext& ctx, const StatusLine& status, std::vector<TSetSace> layouts,
                                   Mode mode)
    : impl_(std::make_unique<Impl>(ctx, status, std::move(layouts), mode)) {}

// Defined here, where Impl is a complete type, because unique_ptr needs that to delete it.
CompletionUpload::~CompletionUpload() = default;

// Once true it stays true; nothing resets it.
bool CompletionUpload::aborted() const { return impl_->aborted; }

// Reads every block the status line announces, even after an abort. Returning early would leave
// the terminal's remaining lines to be taken for whatever is read next.
void CompletionUpload::read() {
    Impl& u = *impl_;
    ExchangeContext& ctx = u.ctx;
    const StatusLine& st = u.st;
    const QString statusAbort = QStringLiteral("<END_SETDOCSTATUS>");
    const QString reason = QStringLiteral("Причина: ");
    const QString reasonTag = QStringLiteral("END_SETDOCSTATUS");
    const bool stockCount = st.key.type == kTypeStockCount;
    ctx.log(QStringLiteral("Завершенние ддокумента ") + u.what);

    u.counted(CountedBlockFrame{statusAbort, QStringLiteral("COUNT line = ")},
              [&](const QString& line) {
                  DocLine d = readDocLine(line);
                  // Resolved as the line arrives, before it is written or staged, so apply has no
                  // goods to look up.
                  if (stockCount) u.resolver.resolve(d);
                  return d;
              },
              reason, reasonTag);

    // countSn only tells whether this block comes at all, not how many lines are read: the loop
    // runs until the end line or a line containing statusAbort. As the block does not go through
    // counted, the loop does its own logging and checks for an earlier abort itself.
    if (st.countSn > 0) {
        for (QString line = ctx.read();; line = ctx.read()) {
            ctx.log(line);
            if (line == QLatin1String("END_DOC_LINE_SN") || line.contains(statusAbort)) break;
            if (u.aborted) u.ack();
            else u.take(readSnLine(line));
        }
    }

    // Two blocks with the same frame, told apart by their order alone: first the states of the
    // packs, then the goods lines in them.
    if (st.pack) {
        const CountedBlockFrame packs{statusAbort, QStringLiteral("COUNT_PACK line = ")};
        u.counted(packs, readPackState, reason, reasonTag);
        u.counted(packs, readPackLine, reason, reasonTag);
    }

    // An order has one more line to read, and it is used up whether or not it announces payments.
    if (st.key.type == kTypeOrder) {
        const QString line = ctx.read();
        ctx.log(line);
        if (line.startsWith(QLatin1String("SETDOC_HEADER_PAY"))) {
            ctx.writeAndLog(QStringLiteral("<READY_SETDOC_HEADER_PAY>"));
            // Payments have an abort marker and a reason text of their own. An abort here still
            // drops the whole completion, not just the payments, since counted clears or rolls
            // back everything taken so far.
            u.counted(CountedBlockFrame{QStringLiteral("<END_SETDOC_HEADER_PAY>"), QStringLiteral("COUNT line = ")},
                      readPayment, QStringLiteral("Причина (END_SETDOC_HEADER_PAY): "),
                      QStringLiteral("END_SETDOC_HEADER_PAY"));
        }
    }
}

// Writes what read has staged; in Direct mode or after an abort the list is empty and nothing
// happens. The list is cleared only after the last write, so an exception leaves it whole, while a
// second call after success writes nothing. No transaction is opened here: writing all or nothing
// is up to the caller.
void CompletionUpload::apply() {
    for (const Record& r : impl_->staged) impl_->writer.write(r);
    impl_->staged.clear();
}

// Every statement constant of the upload appears here once; a new one has to be added by hand to
// show up in the list.
db::StatementList CompletionUploadStatements() {
    const QString f = QStringLiteral("completion upload");
    return {{f, QStringLiteral("line exists"), kLineExists.named()},
            {f, QStringLiteral("line insert"), kLineInsert.named()},
            {f, QStringLiteral("line update"), kLineUpdate.named()},
            {f, QStringLiteral("line packs delete"), kLinePacksDelete.named()},
            {f, QStringLiteral("line delete"), kLineDelete.named()},
            {f, QStringLiteral("unknown goods count"), kUnknownGoodsCount},
            {f, QStringLiteral("unknown goods insert"), kUnknownGoodsInsert},
            {f, QStringLiteral("goods by entry"), kGoodsByEntry},
            {f, QStringLiteral("goods by barcode"), kGoodsByBarcode},
            {f, QStringLiteral("serial number find"), kSnFind.named()},
            {f, QStringLiteral("serial number update"), kSnUpdate.named()},
            {f, QStringLiteral("serial number insert"), kSnInsert.named()},
            {f, QStringLiteral("pack state"), kPackState},
            {f, QStringLiteral("pack line find"), kPackLineFind.named()},
            {f, QStringLiteral("pack line update"), kPackLineUpdate.named()},
            {f, QStringLiteral("pack line insert"), kPackLineInsert.named()},
            {f, QStringLiteral("payment"), kPayment.named()}};
}

}  // namespace zldr
