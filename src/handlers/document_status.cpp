#include "handlers/document_status.h"

#include "base/error.h"
#include "handlers/completion_upload.h"
#include "handlers/interface_variant.h"
#include "handlers/weight_barcode.h"
#include "protocol/exchange.h"
#include "protocol/exchange_context.h"

#include <algorithm>
#include <array>
#include <memory>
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

// Exists in requests only. It is checked and stamped as a cancellation, but the header gets
// kStatusRework through storedStatus.
const QString kCancelRework = QStringLiteral("НАДОРАБОТКУ_");

// ---- header updates, one per row of the step table

struct UpdateVariant {
    // Used for the statement catalogue only.
    const char* name;
    std::vector<const StampGroup*> stamps;
    QStringList further;

    // The same list builds the statement and binds its values, so the two cannot drift apart. For
    // kWork it is AUTOASSEMBL, three stamp columns and three plain ones: seven parameters, then
    // four for the key.
    QStringList columns() const {
        QStringList c{QStringLiteral("AUTOASSEMBL")};
        for (const StampGroup* s : stamps)
            c << QString::fromLatin1(s->name) << QString::fromLatin1(s->time) << QString::fromLatin1(s->user);
        return c + further;
    }
};

// Each name in these lists must be one that ReadStatusLine puts into StatusLine::header, because
// bindColumns looks the values up by column name.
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
// Assembly and taking into work happen within this one step, so all three stamp groups are
// written, fourteen columns in total.
const UpdateVariant kCompleteAuto{"complete with assembly", {&kStampComplete, &kStampAssembl, &kStampWork}, kWithBarcode};
const UpdateVariant kComplete{"complete", {&kStampComplete}, kWithBarcode};
const UpdateVariant kReworkNewDoc{"rework new document", {&kStampRework}, kCompletionNew};
const UpdateVariant kCompleteNewDoc{"complete new document", {&kStampComplete}, kCompletionNew};

// A new variant has to be added here to reach the catalogue; variantFor does not use this list.
const std::vector<const UpdateVariant*>& allVariants() {
    static const std::vector<const UpdateVariant*> all{&kCancel,       &kWork,         &kAssembl,       &kAssemblNewDoc,
                                                        &kReworkOrder,  &kRework,       &kCompleteOrder, &kCompleteAuto,
                                                        &kComplete,     &kReworkNewDoc, &kCompleteNewDoc};
    return all;
}

// The update of a variant, without and with the error columns, built once.
const db::NamedSql& updateSql(const UpdateVariant& v, bool errorColumns) {
    static const std::vector<std::array<db::NamedSql, 2>> all = [] {
        std::vector<std::array<db::NamedSql, 2>> sql;
        for (const UpdateVariant* u : allVariants())
            sql.push_back({HeaderUpdateSql(u->columns(), false), HeaderUpdateSql(u->columns(), true)});
        return sql;
    }();
    const auto& variants = allVariants();
    const auto at = std::find(variants.begin(), variants.end(), &v) - variants.begin();
    return all[std::size_t(at)][errorColumns ? 1 : 0];
}

// nullptr: a status that changes nothing.
const UpdateVariant* variantFor(const StatusLine& st) {
    // Looks at the status as requested, not at storedStatus; otherwise cancelling a rework would
    // be taken for a rework.
    const QString& s = st.status;
    const bool order = st.key.type == kTypeOrder;
    if (s == kStatusNew || s == kCancelRework) return &kCancel;
    if (s == kStatusInWork) return &kWork;
    if (s == kStatusAssembly) return st.newDoc ? &kAssemblNewDoc : &kAssembl;
    if (s == kStatusRework) return st.newDoc ? &kReworkNewDoc : order ? &kReworkOrder : &kRework;
    // A new document outranks the order type, and the order type outranks automatic assembly: a
    // new order with AUTOASSEMBL "1" gets kCompleteNewDoc.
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

// One parameter per column, named after it.
const db::NamedSql kInsertHeader(db::Sql::forBoth([](const db::Dialect& d) {
    return "insert into " + d.table("DOC_HEADER") + " (" + kInsertColumns.join(QStringLiteral(", ")) + ") values (:" +
           kInsertColumns.join(QStringLiteral(", :")) + ")";
}));

const db::NamedSql kMarkFailed(db::Sql::forBoth([](const db::Dialect& d) {
    return "update " + d.table("DOC_HEADER") + " set ERROR_DATE = " +
           (d.sqlServer() ? QStringLiteral("getdate()") : d.now()) +
           ", ERROR_TEXT = :ERROR_TEXT, ERROR_USERIDN = :ERROR_USERIDN, STATUS = :STATUS where " + KeyCondition(d);
}));

// ---- the check

bool freeFor(const QString& docDevice, const QString& device) { return docDevice.isEmpty() || docDevice == device; }

// A cancellation needs a document in work or in assembly that is held by this device or by none. A
// completion or rework looks at the device only, whatever the stored status is.
bool allowed(const QString& requested, const HeaderRow& row, const QString& device) {
    const QString& c = row.status;
    if (requested == kStatusNew || requested == kCancelRework)
        return (c == kStatusInWork || c == kStatusAssembly) && freeFor(row.device, device);
    if (requested == kStatusComplete || requested == kStatusRework) return freeFor(row.device, device);
    // A document in work is missing from this list, so taking it again is refused, even to the
    // device that holds it.
    if (requested == kStatusInWork)
        return c == kStatusNew || c == kStatusAssembly || c == kStatusComplete || c == kStatusRework;
    // Assembly and unknown statuses pass without a check; for an unknown one updateHeader then
    // changes nothing.
    return true;
}

// Who holds the document, as the refusal names them.
QString holderText(const HeaderRow& row) {
    // Starts from the name of the one who took the document into work and replaces it by the name
    // stamped with the current status. A new document shows who cancelled it, if that is recorded.
    // A completed one with nameOkWork "A" and device "5" reads "A на ТСД с ИД 5".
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

// The tags say SETDOCOKSTATUS, unlike the SETDOCSTATUS ones of a refusal, and both are empty.
const QString kNoDocument =
    QStringLiteral("<BLOCK_SETDOCOKSTATUS></BLOCK_SETDOCOKSTATUS><NAME_SETDOCOKSTATUS></NAME_SETDOCOKSTATUS>");

void commitIfOpen(db::Connection& c) {
    if (c.inTransaction()) c.commit();
}

// ---- the steps

void registerNewDocument(ExchangeContext& ctx, const StatusLine& st) {
    TryRegisterDevice(ctx, st.device);
    db::Connection& c = ctx.database();
    if (!c.inTransaction()) c.begin();
    if (ReadHeader(ctx, st.key)) return;
    db::NamedStatement q(c, kInsertHeader);
    for (const QString& column : kInsertColumns) q.set(column, st.header.value(column));
    BindKeyColumns(q, st.key);
    // The status as sent, and the marks of a document made on a terminal.
    q.set(u"STATUS", SqlValue::text(st.status))
        .set(u"NEW_DOC", SqlValue::text(QStringLiteral("1")))
        .set(u"NEW_GOODS", SqlValue::integer(1));
    ctx.execute(q.bind());
}

void updateHeader(ExchangeContext& ctx, const StatusLine& st) {
    const UpdateVariant* v = variantFor(st);
    if (!v) return;
    db::NamedStatement q(ctx.database(), updateSql(*v, DocumentErrorColumnsInUse(ctx)));
    for (const QString& column : v->columns()) q.set(column, st.header.value(column));
    BindKey(q, st.key);
    ctx.execute(q.bind());
}

// SQL Server: the check and every write in the one transaction that holds the row locks.
void directStatus(ExchangeContext& ctx, const StatusLine& st, std::vector<TSetSace> layouts) {
    // Only a completion creates a missing document; with any other status, a new document without
    // a header is answered by kNoDocument.
    if (st.newDoc && st.completing()) registerNewDocument(ctx, st);
    db::Connection& c = ctx.database();
    // The lock taken by ReadHeader lasts as long as the transaction, so this must be open before
    // the header is read. Otherwise another terminal could change the row between the check and
    // the update.
    if (!c.inTransaction()) c.begin();
    const std::optional<HeaderRow> row = ReadHeader(ctx, st.key);
    if (!row || !allowed(st.status, *row, st.device)) {
        // Ends the transaction before the reply, so the row is not locked while the terminal is
        // being written to. A device row just registered is kept.
        commitIfOpen(c);
        ctx.writeAndLog(row ? refusal(*row) : kNoDocument);
        return;
    }
    updateHeader(ctx, st);
    // A plain status change is stored before it is confirmed. A completion is confirmed with its
    // transaction still open: the terminal then sends the lines, and they are committed together
    // with the header at the end.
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
        const QString holder = row ? row->status + u' ' + holderText(*row) : QStringLiteral("документ удалён");
        throw Error::refused(QStringLiteral("Документ изменён другим ТСД во время завершения: ") + holder);
    }
    updateHeader(ctx, st);
    upload.apply();
    c.commit();
}

}  // namespace

// Rework counts as a completion because the terminal delivers the document's lines with it. The
// cancelling kCancelRework does not.
bool StatusLine::completing() const { return status == kStatusComplete || status == kStatusRework; }

StatusLine ReadStatusLine(const QString& line) {
    static const Tag status("STATUS"), iddev("IDDEV"), newDoc("NEW_DOC"), autoAssembl("AUTOASSEMBL"),
        numPack("NUM_PACK"), pack("PACK"), countSn("COUNT_SN"), docBarcode("DOCBARCODE"), sumPay("SUMPAYAVANS"),
        dscrn("DSCRN_PARAM");
    // Empty values of these columns are stored as NULL, while those in textAsSent are stored as
    // the empty text that was sent. A column moved from one list to the other changes what the
    // database holds.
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
    // The flag is true for exactly "1", while the column of the same name keeps the number sent:
    // AUTOASSEMBL "2" stores 2 but does not select kCompleteAuto.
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
    // An empty IDDEV becomes NULL, which ReadHeader returns as empty text; freeFor then lets any
    // device have the document.
    for (const auto& [column, tag] : nullWhenEmpty) h.insert(column, TextOrNull(tag.in(line)));
    for (const auto& [column, tag] : textAsSent) h.insert(column, SqlValue::text(tag.in(line)));
    for (const auto& [column, tag] : times) h.insert(column, DateOrNull(tag.in(line), true));
    // storedStatus and not status, so that "НАДОРАБОТКУ_" is written as "НАДОРАБОТКУ".
    h.insert(QStringLiteral("STATUS"), SqlValue::text(st.storedStatus));
    return st;
}

void SetDocumentStatus(ExchangeContext& ctx, const QString& line, StatusRun& run) {
    // A malformed value throws here, before the run is filled. Without a key MarkDocumentFailed
    // has nothing to mark and returns.
    const StatusLine st = ReadStatusLine(line);
    run.status = st.status;
    run.device = st.device;
    run.key = st.key;
    run.userOkWork = st.userOkWork;
    run.completing = st.completing();

    std::vector<TSetSace> layouts;
    // Layouts are needed only when a stock count is completed, and they are loaded here, before
    // the header is locked.
    if (st.completing() && st.key.type == kTypeStockCount) layouts = LoadWeightLayouts(ctx);
    // Other status changes on SQLite also take directStatus, since they read no lines from the
    // terminal while the transaction is open.
    if (st.completing() && ctx.database().engine() == db::Engine::Sqlite)
        return stagedCompletion(ctx, st, run, std::move(layouts));
    directStatus(ctx, st, std::move(layouts));
}

namespace {

// The bodies of SETDOCSTATUS and ASSEMBL: the status line is the request line. A failure
// marks the completion failed.
void statusCommand(ExchangeContext& ctx) {
    auto run = std::make_shared<StatusRun>();
    ctx.failureHook().afterRollback = [&ctx, run](const QString& error) { MarkDocumentFailed(ctx, *run, error); };
    SetDocumentStatus(ctx, ctx.requestLine, *run);
}

void SetDocStatusCommand(ExchangeContext& ctx) {
    // The rollback reply of this command also names the statement that ran last.
    ctx.failureHook().replyDetail = [&ctx](const QString&) {
        return ctx.sqlText.isEmpty() ? QString() : u'\r' + ctx.sqlText;
    };
    statusCommand(ctx);
}

void AssemblCommand(ExchangeContext& ctx) { statusCommand(ctx); }

void markFailed(ExchangeContext& ctx, const StatusRun& run, const QString& error) {
    db::Connection& c = ctx.database();
    if (!c.inTransaction()) c.begin();
    db::NamedStatement q(c, kMarkFailed);
    q.set(u"ERROR_TEXT", SqlValue::text(error.left(512)))
        .set(u"ERROR_USERIDN", TextOrNull(run.userOkWork))
        .set(u"STATUS", SqlValue::text(run.status + QStringLiteral("СОШИБКОЙ")));
    BindKey(q, *run.key);
    ctx.execute(q.bind());
    c.commit();
}

}  // namespace

void MarkDocumentFailed(ExchangeContext& ctx, const StatusRun& run, const QString& error) {
    // A failure to read the setting propagates: without it there is no telling whether the
    // columns exist, and the caller leaves its reply as it is.
    if (!run.completing || !run.key || !ctx.hasDatabase() || !DocumentErrorColumnsInUse(ctx)) return;
    QString failure;
    try {
        markFailed(ctx, run, error);
        return;
    } catch (const std::exception& e) {
        failure = ErrorMessage(e);
    }
    ctx.log(QStringLiteral("<ERRORHEADER>") + failure + QStringLiteral("</ERRORHEADER>\r") + ctx.sqlText);
    bool rolledBack = true;
    try {
        ctx.database().rollback();
    } catch (const std::exception&) {
        rolledBack = false;
    }
    if (rolledBack) return;
    // Nothing to roll back, or the connection is broken: one more try on a new connection.
    // Its failure goes to the caller, who ignores it; the new connection's transaction is
    // rolled back when the exchange closes it.
    ctx.openDatabase();
    markFailed(ctx, run, error);
}

std::vector<CommandRow> DocumentStatusCommands() {
    return {
        {.number = 8, .name = "SETDOCSTATUS", .rules = {Exact("SETDOCSTATUS"), Prefix("SETDOCSTATUS_")},
         .tag = "SETDOCSTATUS", .handler = &SetDocStatusCommand},
        // The replies name the whole command line; failures are answered as the poll's.
        {.number = 20, .name = "ASSEMBL", .rules = {Prefix("ASSEMBL")}, .frame = Frame::Assembl,
         .handler = &AssemblCommand, .failure = {.connectTag = "END_GETNEWDOC", .tag = "ERR_COUNT"}},
    };
}

db::StatementList DocumentStatusStatements() {
    const QString f = QStringLiteral("document status");
    db::StatementList all{{f, QStringLiteral("insert header"), kInsertHeader.named()},
                          {f, QStringLiteral("mark failed"), kMarkFailed.named()}};
    for (const UpdateVariant* v : allVariants()) {
        const QString name = QStringLiteral("update: ") + QString::fromLatin1(v->name);
        all.push_back({f, name, updateSql(*v, false).named()});
        all.push_back({f, name + QStringLiteral(", error columns"), updateSql(*v, true).named()});
    }
    return all;
}

}  // namespace zldr
