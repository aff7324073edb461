#include "handlers/document_status.h"

#include "handlers/completion_upload.h"
#include "handlers/interface_variant.h"
#include "handlers/weight_barcode.h"
#include "protocol/exchange.h"
#include "protocol/exchange_context.h"

#include <memory>
#include <stdexcept>
#include <vector>

namespace zldr {

const QString kStatusNew = QStringLiteral("НОВЫЙ");
const QString kStatusInWork = QStringLiteral("ВРАБОТЕ");
const QString kStatusAssembly = QStringLiteral("СБОРКА");
const QString kStatusComplete = QStringLiteral("ЗАВЕРШЕН");
const QString kStatusRework = QStringLiteral("НАДОРАБОТКУ");
const QString kTypeStockCount = QStringLiteral("ИНВЕНТАРИЗАЦИЯ");
const QString kTypeOrder = QStringLiteral("ЗАКАЗ");

namespace {

const QString kCancelRework = QStringLiteral("НАДОРАБОТКУ_");

// ---- header updates, one per row of the step table

struct UpdateVariant {
    const char* name;
    std::vector<const StampGroup*> stamps;
    QStringList further;

    QStringList columns() const {
        QStringList c{QStringLiteral("AUTOASSEMBL")};
        for (const StampGroup* s : stamps)
            c << QString::fromLatin1(s->name) << QString::fromLatin1(s->time) << QString::fromLatin1(s->user);
        return c + further;
    }
};

const QStringList kPlain{"NUM_PACK", "IDDEV", "STATUS"};
const QStringList kWithBarcode{"NUM_PACK", "IDDEV", "DOCBARCODE", "STATUS"};
const QStringList kWithPayment{"NUM_PACK", "IDDEV", "DOCBARCODE", "SUMPAYAVANS", "STATUS"};
const QStringList kAssemblNew{"NUM_PACK", "PROJECT", "WAREHOUSE_OUT", "WAREHOUSE_IN", "ENT_OUT",
                              "ENT_IN",   "CMT",     "IDDEV",         "STATUS"};
const QStringList kCompletionNew{"TRADEPOINT", "CAR_NUM", "DSCRN_PARAM", "IDN_GOODS_GROUP", "NUM_PACK",
                                 "PROJECT",    "DOCBARCODE", "SUMPAYAVANS", "WAREHOUSE_OUT", "WAREHOUSE_IN",
                                 "ENT_OUT",    "ENT_IN",  "CMT",         "IDDEV",           "STATUS"};

const UpdateVariant kCancel{"cancel work", {&kStampCancelWork}, kPlain};
const UpdateVariant kWork{"take into work", {&kStampWork}, kPlain};
const UpdateVariant kAssembl{"assemble", {&kStampAssembl}, kPlain};
const UpdateVariant kAssemblNewDoc{"assemble new document", {&kStampAssembl}, kAssemblNew};
const UpdateVariant kReworkOrder{"rework order", {&kStampRework}, kWithPayment};
const UpdateVariant kRework{"rework", {&kStampRework}, kWithBarcode};
const UpdateVariant kCompleteOrder{"complete order", {&kStampComplete}, kWithPayment};
const UpdateVariant kCompleteAuto{"complete with assembly", {&kStampComplete, &kStampAssembl, &kStampWork}, kWithBarcode};
const UpdateVariant kComplete{"complete", {&kStampComplete}, kWithBarcode};
const UpdateVariant kReworkNewDoc{"rework new document", {&kStampRework}, kCompletionNew};
const UpdateVariant kCompleteNewDoc{"complete new document", {&kStampComplete}, kCompletionNew};

const std::vector<const UpdateVariant*>& allVariants() {
    static const std::vector<const UpdateVariant*> all{&kCancel,       &kWork,         &kAssembl,       &kAssemblNewDoc,
                                                        &kReworkOrder,  &kRework,       &kCompleteOrder, &kCompleteAuto,
                                                        &kComplete,     &kReworkNewDoc, &kCompleteNewDoc};
    return all;
}

// nullptr: a status that changes nothing.
const UpdateVariant* variantFor(const StatusLine& st) {
    const QString& s = st.status;
    const bool order = st.key.type == kTypeOrder;
    if (s == kStatusNew || s == kCancelRework) return &kCancel;
    if (s == kStatusInWork) return &kWork;
    if (s == kStatusAssembly) return st.newDoc ? &kAssemblNewDoc : &kAssembl;
    if (s == kStatusRework) return st.newDoc ? &kReworkNewDoc : order ? &kReworkOrder : &kRework;
    if (s == kStatusComplete) {
        if (st.newDoc) return &kCompleteNewDoc;
        if (order) return &kCompleteOrder;
        return st.autoAssembl ? &kCompleteAuto : &kComplete;
    }
    return nullptr;
}

// ---- the header of a document made on a terminal

const QStringList kInsertColumns{
    "AUTOASSEMBL",   "TYPE",          "DATE",         "NUMBER",      "PROJECT",       "STATUS",
    "DOCBARCODE",    "WAREHOUSE_OUT", "WAREHOUSE_IN", "ENT_OUT",     "ENT_IN",        "NEW_DOC",
    "CMT",           "IDDEV",         "SUMPAYAVANS",  "PACK",        "NUM_PACK",      "NEW_GOODS",
    "TRADEPOINT",    "CAR_NUM",       "NAME",         "NAME_CANCELWORK", "NAME_OKWORK", "NAME_COMPL",
    "NAME_ASSEMBL",  "DT_INWROK",     "DT_CANCELWORK", "DT_OKWORK",  "DT_COMPL",      "DT_ASSEMBL",
    "USERIDN",       "USERIDN_CANCELWORK", "USERIDN_OKWORK", "USERIDN_COMPL", "USERIDN_ASSEMBL", "DSCRN_PARAM",
    "IDN_GOODS_GROUP"};

db::Sql insertHeaderSql() {
    QStringList marks;
    for (qsizetype i = 0; i < kInsertColumns.size(); ++i) marks << QStringLiteral("?");
    return Both(QStringLiteral("insert into dbo.DOC_HEADER (") + kInsertColumns.join(QStringLiteral(", ")) +
                QStringLiteral(") values (") + marks.join(QStringLiteral(", ")) + u')');
}

const db::Sql kInsertHeader = insertHeaderSql();

const db::Sql kMarkFailed = Both("update dbo.DOC_HEADER set ERROR_DATE = getdate(), ERROR_TEXT = ?, "
                                 "ERROR_USERIDN = ?, STATUS = ? where {KEY}");

// ---- the check

bool freeFor(const QString& docDevice, const QString& device) { return docDevice.isEmpty() || docDevice == device; }

bool allowed(const QString& requested, const HeaderRow& row, const QString& device) {
    const QString& c = row.status;
    if (requested == kStatusNew || requested == kCancelRework)
        return (c == kStatusInWork || c == kStatusAssembly) && freeFor(row.device, device);
    if (requested == kStatusComplete || requested == kStatusRework) return freeFor(row.device, device);
    if (requested == kStatusInWork)
        return c == kStatusNew || c == kStatusAssembly || c == kStatusComplete || c == kStatusRework;
    return true;
}

// Who holds the document, as the refusal names them.
QString holderText(const HeaderRow& row) {
    const QString& c = row.status;
    QString name = row.name;
    if (c == kStatusNew && !row.nameCancelWork.isEmpty()) name = row.nameCancelWork;
    else if (c == kStatusComplete) name = row.nameOkWork;
    else if (c == kStatusRework) name = row.nameCompl;
    else if (c == kStatusAssembly) name = row.nameAssembl;
    return row.device.isEmpty() ? name : name + QStringLiteral(" на ТСД с ИД ") + row.device;
}

QString refusal(const HeaderRow& row) {
    return QStringLiteral("<BLOCK_SETDOCSTATUS>") + row.status + QStringLiteral("</BLOCK_SETDOCSTATUS><NAME_SETDOCSTATUS>") +
           holderText(row) + QStringLiteral("</NAME_SETDOCSTATUS>");
}

const QString kNoDocument =
    QStringLiteral("<BLOCK_SETDOCOKSTATUS></BLOCK_SETDOCOKSTATUS><NAME_SETDOCOKSTATUS></NAME_SETDOCOKSTATUS>");

void commitIfOpen(db::Connection& c) {
    if (c.inTransaction()) c.commit();
}

// ---- the steps

void bindColumns(db::Statement& q, const StatusLine& st, const QStringList& columns) {
    for (const QString& c : columns) st.header.value(c).bindTo(q);
}

void registerNewDocument(ExchangeContext& ctx, const StatusLine& st) {
    TryRegisterDevice(ctx, st.device);
    db::Connection& c = ctx.database();
    if (!c.inTransaction()) c.begin();
    if (ReadHeader(ctx, st.key)) return;
    db::Statement q(c);
    q.setText(kInsertHeader);
    for (const QString& column : kInsertColumns) {
        if (column == QLatin1String("TYPE")) q.addText(st.key.type);
        else if (column == QLatin1String("DATE")) q.addDateTime(st.key.date);
        else if (column == QLatin1String("NUMBER")) q.addText(st.key.number);
        else if (column == QLatin1String("STATUS")) q.addText(st.status);
        else if (column == QLatin1String("NEW_DOC")) q.addText(QStringLiteral("1"));
        else if (column == QLatin1String("NEW_GOODS")) q.addInt(1);
        else st.header.value(column).bindTo(q);
    }
    ctx.execute(q);
}

void updateHeader(ExchangeContext& ctx, const StatusLine& st) {
    const UpdateVariant* v = variantFor(st);
    if (!v) return;
    db::Statement q(ctx.database());
    const QStringList columns = v->columns();
    q.setText(HeaderUpdateSql(columns, DocumentErrorColumnsInUse(ctx)));
    bindColumns(q, st, columns);
    BindKey(q, st.key);
    ctx.execute(q);
}

// SQL Server: the check and every write in the one transaction that holds the row locks.
void directStatus(ExchangeContext& ctx, const StatusLine& st, std::vector<TSetSace> layouts) {
    if (st.newDoc && st.completing()) registerNewDocument(ctx, st);
    db::Connection& c = ctx.database();
    if (!c.inTransaction()) c.begin();
    const std::optional<HeaderRow> row = ReadHeader(ctx, st.key);
    if (!row || !allowed(st.status, *row, st.device)) {
        commitIfOpen(c);
        ctx.writeAndLog(row ? refusal(*row) : kNoDocument);
        return;
    }
    updateHeader(ctx, st);
    if (!st.completing()) c.commit();
    ctx.writeAndLog(QStringLiteral("<COMMIT_SETDOCSTATUS>"));
    if (!st.completing()) return;
    CompletionUpload upload(ctx, st, std::move(layouts), CompletionUpload::Mode::Direct);
    upload.read();
    commitIfOpen(c);
}

// SQLite holds one writer at a time, so a completion is read whole first, with nothing
// locked, while the terminal sends it; then the check runs again and the header and every
// line are written in one short transaction. All or nothing, as with the row locks.
void stagedCompletion(ExchangeContext& ctx, const StatusLine& st, StatusRun& run, std::vector<TSetSace> layouts) {
    const std::optional<HeaderRow> before = ReadHeader(ctx, st.key);
    if (!before && !st.newDoc) {
        ctx.writeAndLog(kNoDocument);
        return;
    }
    if (before && !allowed(st.status, *before, st.device)) {
        ctx.writeAndLog(refusal(*before));
        return;
    }
    ctx.writeAndLog(QStringLiteral("<COMMIT_SETDOCSTATUS>"));
    CompletionUpload upload(ctx, st, std::move(layouts), CompletionUpload::Mode::Staged);
    upload.read();
    if (upload.aborted()) return;

    db::Connection& c = ctx.database();
    if (st.newDoc) registerNewDocument(ctx, st);
    if (!c.inTransaction()) c.begin();
    const std::optional<HeaderRow> row = ReadHeader(ctx, st.key);
    if (!row || !allowed(st.status, *row, st.device)) {
        // Another terminal's step came first: the document is not ours to mark failed.
        run.completing = false;
        throw std::runtime_error(
            (QStringLiteral("Документ изменён другим ТСД во время завершения: ") +
             (row ? row->status + u' ' + holderText(*row) : QStringLiteral("документ удалён")))
                .toStdString());
    }
    updateHeader(ctx, st);
    upload.apply();
    c.commit();
}

}  // namespace

bool StatusLine::completing() const { return status == kStatusComplete || status == kStatusRework; }

StatusLine ReadStatusLine(const QString& line) {
    static const Tag status("STATUS"), iddev("IDDEV"), newDoc("NEW_DOC"), autoAssembl("AUTOASSEMBL"),
        numPack("NUM_PACK"), pack("PACK"), countSn("COUNT_SN"), docBarcode("DOCBARCODE"), sumPay("SUMPAYAVANS"),
        dscrn("DSCRN_PARAM");
    static const std::vector<std::pair<QString, Tag>> nullWhenEmpty = [] {
        std::vector<std::pair<QString, Tag>> v;
        for (const char* n : {"WAREHOUSE_OUT", "WAREHOUSE_IN", "ENT_OUT", "ENT_IN", "IDN_GOODS_GROUP", "NAME",
                              "NAME_CANCELWORK", "NAME_OKWORK", "NAME_COMPL", "NAME_ASSEMBL", "USERIDN_CANCELWORK",
                              "USERIDN_OKWORK", "USERIDN_COMPL", "USERIDN_ASSEMBL", "IDDEV"})
            v.emplace_back(QString::fromLatin1(n), Tag(n));
        return v;
    }();
    static const std::vector<std::pair<QString, Tag>> textAsSent = [] {
        std::vector<std::pair<QString, Tag>> v;
        for (const char* n : {"PROJECT", "CMT", "TRADEPOINT", "CAR_NUM", "USERIDN"})
            v.emplace_back(QString::fromLatin1(n), Tag(n));
        return v;
    }();
    static const std::vector<std::pair<QString, Tag>> times = [] {
        std::vector<std::pair<QString, Tag>> v;
        for (const char* n : {"DT_INWROK", "DT_CANCELWORK", "DT_OKWORK", "DT_COMPL", "DT_ASSEMBL"})
            v.emplace_back(QString::fromLatin1(n), Tag(n));
        return v;
    }();
    static const Tag userOkWork("USERIDN_OKWORK");

    StatusLine st;
    st.status = status.in(line);
    st.storedStatus = st.status == kCancelRework ? kStatusRework : st.status;
    st.key = ReadDocumentKey(line);
    st.device = iddev.in(line);
    st.newDoc = newDoc.in(line) == QLatin1String("1");
    st.autoAssembl = autoAssembl.in(line) == QLatin1String("1");
    st.pack = pack.in(line) == QLatin1String("1");
    st.countSn = countSn.in(line).trimmed().toInt();  // not a number: 0
    st.userOkWork = userOkWork.in(line);

    auto& h = st.header;
    h.insert(QStringLiteral("AUTOASSEMBL"), IntOr(autoAssembl.in(line), 0));
    h.insert(QStringLiteral("NUM_PACK"), IntOr(numPack.in(line), 0));
    h.insert(QStringLiteral("PACK"), IntOr(pack.in(line), 0));
    h.insert(QStringLiteral("DOCBARCODE"), SqlValue::text(docBarcode.in(line)));
    h.insert(QStringLiteral("SUMPAYAVANS"), DecimalOr(sumPay.in(line), 0));
    h.insert(QStringLiteral("DSCRN_PARAM"), IntOrNull(dscrn.in(line)));
    for (const auto& [column, tag] : nullWhenEmpty) h.insert(column, TextOrNull(tag.in(line)));
    for (const auto& [column, tag] : textAsSent) h.insert(column, SqlValue::text(tag.in(line)));
    for (const auto& [column, tag] : times) h.insert(column, DateOrNull(tag.in(line), true));
    h.insert(QStringLiteral("STATUS"), SqlValue::text(st.storedStatus));
    return st;
}

void SetDocumentStatus(ExchangeContext& ctx, const QString& line, StatusRun& run) {
    const StatusLine st = ReadStatusLine(line);
    run.status = st.status;
    run.device = st.device;
    run.key = st.key;
    run.userOkWork = st.userOkWork;
    run.completing = st.completing();

    std::vector<TSetSace> layouts;
    if (st.completing() && st.key.type == kTypeStockCount) layouts = LoadWeightLayouts(ctx);
    if (st.completing() && ctx.database().engine() == db::Engine::Sqlite)
        return stagedCompletion(ctx, st, run, std::move(layouts));
    directStatus(ctx, st, std::move(layouts));
}

void MarkDocumentFailed(ExchangeContext& ctx, const StatusRun& run, const QString& error) {
    if (!run.completing || !run.key || !ctx.hasDatabase()) return;
    auto mark = [&] {
        db::Connection& c = ctx.database();
        if (!c.inTransaction()) c.begin();
        db::Statement q(c);
        q.setText(kMarkFailed);
        q.addText(error.left(512));
        TextOrNull(run.userOkWork).bindTo(q);
        q.addText(run.status + QStringLiteral("СОШИБКОЙ"));
        BindKey(q, *run.key);
        ctx.execute(q);
        c.commit();
    };
    try {
        if (!DocumentErrorColumnsInUse(ctx)) return;
    } catch (...) {
        return;  // without the setting there is no telling whether the columns exist
    }
    try {
        mark();
    } catch (const std::exception& e) {
        const QString failure = db::ErrorMessage(e);
        const QString sql = ctx.sqlText;
        bool rolledBack = true;
        try {
            if (ctx.hasDatabase()) ctx.database().rollback();
        } catch (...) {
            rolledBack = false;
        }
        if (!rolledBack) {
            try {
                ctx.openDatabase();
                mark();
            } catch (...) {
                try {
                    if (ctx.hasDatabase()) ctx.database().rollback();
                } catch (...) {
                }
            }
        }
        ctx.log(QStringLiteral("<ERRORHEADER>") + failure + QStringLiteral("</ERRORHEADER>\r") + sql);
    }
}

void SetDocStatusCommand(ExchangeContext& ctx) {
    auto run = std::make_shared<StatusRun>();
    // The rollback reply of this command also names the statement that ran last.
    ctx.setFailureHook({[&ctx](const QString&) { return ctx.sqlText.isEmpty() ? QString() : u'\r' + ctx.sqlText; },
                        [&ctx, run](const QString& error) { MarkDocumentFailed(ctx, *run, error); }});
    SetDocumentStatus(ctx, ctx.requestLine, *run);
}

void AssemblCommand(ExchangeContext& ctx) {
    auto run = std::make_shared<StatusRun>();
    ctx.setFailureHook({{}, [&ctx, run](const QString& error) { MarkDocumentFailed(ctx, *run, error); }});
    SetDocumentStatus(ctx, ctx.requestLine, *run);
}

db::StatementList DocumentStatusStatements() {
    const QString f = QStringLiteral("document status");
    db::StatementList all{{f, QStringLiteral("insert header"), kInsertHeader},
                          {f, QStringLiteral("mark failed"), kMarkFailed}};
    for (const UpdateVariant* v : allVariants()) {
        const QString name = QStringLiteral("update: ") + QString::fromLatin1(v->name);
        all.push_back({f, name, HeaderUpdateSql(v->columns(), false)});
        all.push_back({f, name + QStringLiteral(", error columns"), HeaderUpdateSql(v->columns(), true)});
    }
    return all;
}

}  // namespace zldr
