#include "handlers/document_poll.h"

#include "handlers/device_prefix.h"
#include "handlers/document_common.h"
#include "handlers/document_status.h"
#include "handlers/interface_variant.h"
#include "handlers/weight_barcode.h"
#include "protocol/command_line.h"
#include "protocol/exchange.h"
#include "protocol/exchange_context.h"
#include "protocol/record.h"
#include "protocol/warehouse_mode.h"

#include <QHash>

#include <array>
#include <memory>
#include <optional>

namespace zldr {

namespace {

// The waiting documents by kind, counted the ways the counters need. p holds the request's
// values: BY_WAREHOUSE "1" limits the documents to the terminal's WAREHOUSE; TP_IN_ON /
// TP_OUT_ON "1" limit incoming / outgoing documents to the trade point TP_IN / TP_OUT,
// where an empty trade point means documents without one.
const CollationSql kWaiting = CollationSql::build([](const db::Dialect& d, bool plainColumns) {
    return "select upper(h.TYPE) as KIND, "
           "sum(case when p.BY_WAREHOUSE <> '1' or h.WAREHOUSE_IN = p.WAREHOUSE then 1 else 0 end) as AT_IN, "
           "sum(case when p.BY_WAREHOUSE <> '1' or h.WAREHOUSE_OUT = p.WAREHOUSE then 1 else 0 end) as AT_OUT, "
           "sum(case when p.BY_WAREHOUSE <> '1' or h.WAREHOUSE_IN = p.WAREHOUSE or h.WAREHOUSE_OUT = p.WAREHOUSE "
           "then 1 else 0 end) as AT_EITHER, "
           "sum(case when (p.BY_WAREHOUSE <> '1' or h.WAREHOUSE_IN = p.WAREHOUSE) and (p.TP_IN_ON <> '1' "
           "or upper(ltrim(rtrim(coalesce(h.TRADEPOINT, '')))) = p.TP_IN) then 1 else 0 end) as IN_AT_POINT, "
           "sum(case when (p.BY_WAREHOUSE <> '1' or h.WAREHOUSE_OUT = p.WAREHOUSE) and (p.TP_OUT_ON <> '1' "
           "or upper(ltrim(rtrim(coalesce(h.TRADEPOINT, '')))) = p.TP_OUT) then 1 else 0 end) as OUT_AT_POINT "
           "from " + d.table("DOC_HEADER") + " h cross join (select ? as BY_WAREHOUSE, ? as WAREHOUSE, "
           "? as TP_IN_ON, ? as TP_IN, ? as TP_OUT_ON, ? as TP_OUT) p "
           "where " + WaitingStatusFilter(d, plainColumns) + " group by upper(h.TYPE)";
});

// The rest of the settings record: the settings row 1, its enterprise, the terminal's
// warehouse mode and, in that mode, its warehouse. No settings row or no DEV row for the
// terminal: no row at all.
const db::Sql kSettings = db::Sql::forBoth([](const db::Dialect& d) {
    const QString inMode = QStringLiteral("m.MODE <> '0'");
    const QString sysdate =
        d.sqlServer() ? QStringLiteral("convert(varchar(10), getdate(), 104) + ' ' + convert(varchar(8), getdate(), 8)")
                      : QStringLiteral("strftime('%d.%m.%Y %H:%M:%S', 'now', 'localtime')");
    return "select 1 as SETTING_BAR, coalesce(s.LOGIN_QR, 0) as LOGIN_QR, " + sysdate + " as SYSDATE, "
           "coalesce(s.RISK_RULE1, 300) as RISK_RULE1, coalesce(s.RISK_RULE2, 1000) as RISK_RULE2, "
           "coalesce(s.iface, 0) as IFACE, "
           "s.FTPSET, s.FTPUSE, s.FTPIP, s.FTPPORT, s.FTPLOGIN, s.FTPPASSWD, s.FTPDIR, "
           "s.PRNSET, s.PRNUSE, s.PRNMDL, s.PRNSD, s.PRNECC, "
           "s.PRFX, s.PART1, s.LENPART1_INT, s.LENPART1_FRACT, s.PART2, s.LENPART2_INT, s.LENPART2_FRACT, "
           "coalesce(s.ZERO_PART, 1) as ZERO_PART, coalesce(s.PRFUSE, 0) as PRFUSE, coalesce(s.V_PART, 0) as V_PART, "
           "s.PIN, s.VER, s.VER_TEST, s.IDN_ENT, coalesce(s.DOCOUTNDS, 0) as DOCOUTNDS, "
           "e.NM, e.SNM, e.EDRPOUINN, e.CODE, e.ADDRESS, e.NM_BANK, e.MFO_BANK, e.SETL_ACC_BANK, "
           "coalesce(s.ADDRESSIN, 0) as ADDRESSIN, coalesce(s.ADDRESSOUT, 0) as ADDRESSOUT, "
           "coalesce(s.DOCOUT, 0) as DOCOUT, coalesce(s.USEUNITS, 0) as USEUNITS, "
           "m.MODE as WARDEF, "
           "case when " + inMode + " then d.TYPE_DEV end as TYPE_DEV, "
           "case when " + inMode + " then d.IDN_WAREHOUSE end as IDN_WAREHOUSE, "
           "w.BEGIN_SHELF_LIFE, w.CODE as CODE_WAREHOUSE, w.NM as NM_WAREHOUSE, w.IDN_PARENT as IDN_PARENT_WAREHOUSE, "
           "w.TTYPE as TTYPE_WAREHOUSE "
           "from " + d.table("SETTING") + " s cross join (select ? as MODE) m "
           "inner join " + d.table("DEV") + " d on d.IDN = ? "
           "left join " + d.table("ENT") + " e on e.IDN = s.IDN_ENT "
           "left join " + d.table("WAREHOUSE") + " w on w.IDN = d.IDN_WAREHOUSE and " + inMode + " "
           "where s.IDN = 1";
});

// Interface variant 777: the price caption of the terminal's warehouse ends the record.
const db::Sql kCaption{
    "select dbo.get_caption_price_for_warehouse(?) as CAPTION_PRICE",
    "select get_caption_price_for_warehouse(?) as CAPTION_PRICE"};

// The fourteen counters, in record order: the kind counted and how.
enum class Count { AtIn, AtOut, AtEither, InAtPoint, OutAtPoint, Zero };
// The first five values of Count double as indexes into the sums of one kind, in the order of the
// sum columns in kWaiting: AtOut is 1 and stands for AT_OUT. A new way of counting needs its place
// in both. Zero has no column and must be tested before indexing.
struct Counter {
    const char* field;
    const char* kind;  // upper-cased TYPE; nullptr: moves, named by the interface variant
    Count how;
};
// The kind is looked up as a hash key, so it must equal the upper-cased TYPE exactly. A row with
// Zero keeps its field in the record with a fixed 0.
const Counter kCounters[] = {
    {"COUNT_DOC_IN", "ПРИХОД", Count::InAtPoint},
    {"COUNT_DOC_OUT", "РАСХОД", Count::OutAtPoint},
    {"COUNT_DOC_ORDER", "ЗАКАЗ", Count::AtOut},
    {"COUNT_DOC_MOVE", nullptr, Count::AtEither},
    {"COUNT_DOC_REVAL", "ПЕРЕОЦЕНКА", Count::AtIn},
    {"COUNT_DOC_INV", "ИНВЕНТАРИЗАЦИЯ", Count::AtIn},
    {"COUNT_DOC_SPISANIE", "СПИСАНИЕ", Count::AtOut},
    {"COUNT_DOC_AVLBGOODS", "НАЛИЧИЕЦЕНТОВ", Count::AtIn},
    {"COUNT_DOC_VOZGOTPROD", "", Count::Zero},
    {"COUNT_DOC_NAKOFEMAN", "", Count::Zero},
    {"COUNT_DOC_VOZVRATWAR", "ВОЗВРАТСКЛАД", Count::AtOut},
    {"COUNT_DOC_VOZVRATENT", "ВОЗВРАТПОСТАВЩИК", Count::AtOut},
    {"COUNT_DOC_PRIYOMWAR", "ПРИЕМСКЛ", Count::AtIn},
    {"COUNT_DOC_PRIYOMENT", "ПРИЕМПСВ", Count::AtIn},
};

QString field(const char* name, const QString& value) {
    const QString n = QString::fromLatin1(name);
    return u'<' + n + u'>' + value + QStringLiteral("</") + n + u'>';
}

// "<NAME></NAME>" for every column of a result without a row.
QString emptyRecord(const db::Statement& q) {
    QString line;
    for (const QString& name : q.columnNames()) {
        const QString tag = name.toUpper();
        line += u'<' + tag + QStringLiteral("></") + tag + u'>';
    }
    return line;
}

struct PollForm {
    // The rest of the line after the command word, taken as it is; empty when none of the known
    // forms matches.
    QString deviceId;
    bool wantsPrefix = false;
    bool wantsLayouts = false;
    bool tradePointForm = false;  // four flag characters before the command word
    bool tradePointIn = false, tradePointOut = false;
};

PollForm readForm(const QString& line) {
    PollForm f;
    // A line that does not begin with the command word has four flag characters in front, of which
    // the first two are read. "1000GETNEWDOC_17" limits incoming documents to a trade point,
    // leaves outgoing ones unlimited and gives the device id "17".
    const bool plain = line.startsWith(QLatin1String("GETNEWDOC"));
    f.tradePointForm = !plain;
    if (f.tradePointForm) {
        f.tradePointIn = line.at(0) == u'1';
        f.tradePointOut = line.at(1) == u'1';
    }
    const QStringView word = QStringView(line).mid(plain ? 0 : 4);
    // Longer forms stand before those they begin with. With the order turned round,
    // "GETNEWDOCBAR_DEVPRF_7" would match "GETNEWDOCBAR_" and yield the device id "DEVPRF_7".
    // Layouts are sent for the first form only.
    for (const auto& [form, prefix, layouts] :
         {std::tuple{u"GETNEWDOCBAR_DEVPRF_", true, true}, std::tuple{u"GETNEWDOCBAR_", false, false},
          std::tuple{u"GETNEWDOC_DEVPRF_", true, false}, std::tuple{u"GETNEWDOC_", false, false}}) {
        const QStringView w(form);
        if (word.startsWith(w)) {
            f.deviceId = word.mid(w.size()).toString();
            f.wantsPrefix = prefix;
            f.wantsLayouts = layouts;
            break;
        }
    }
    return f;
}

// The settings record: the fourteen counters, the settings row and what goes with it, and
// for interface variant 777 the price caption.
QString settingsRecord(ExchangeContext& ctx, const PollForm& form, const QString& addressIn, const QString& addressOut,
                       bool caption) {
    db::Connection& c = ctx.database();
    QString rest, warehouse;
    bool found = false, moves777 = false;
    {
        db::Statement q(c);
        q.setText(kSettings);
        q.addText(ctx.warehouseMode);
        q.addText(ctx.deviceId);
        ctx.open(q);
        found = !q.atEnd();
        if (found) {
            rest = ctx.rowToLine(q);
            moves777 = q.field(QStringLiteral("IFACE")).asText().trimmed() == QLatin1String("777");
            warehouse = q.field(QStringLiteral("IDN_WAREHOUSE")).asText();
        } else {
            rest = emptyRecord(q);
        }
    }

    QString counters;
    QHash<QString, std::array<qint64, 5>> byKind;
    if (found) {
        const bool ignoreCase = DocumentColumnsIgnoreCase(ctx);
        db::Statement w(c);
        w.setText(kWaiting.pick(ignoreCase));
        const bool byWarehouse = ctx.warehouseMode == QLatin1String("1") || ctx.warehouseMode == QLatin1String("2");
        auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
        w.addText(flag(byWarehouse));
        w.addText(ctx.deviceWarehouse);
        w.addText(flag(form.tradePointIn));
        w.addText(addressIn);
        w.addText(flag(form.tradePointOut));
        w.addText(addressOut);
        ctx.open(w);
        for (; !w.atEnd(); w.next()) {
            std::array<qint64, 5> n{};
            for (int i = 0; i < 5; ++i) n[std::size_t(i)] = w.field(i + 1).asInt();
            byKind.insert(w.field(0).asText(), n);
        }
    }
    for (const Counter& k : kCounters) {
        QString value;
        if (found) {
            const QString kind = k.kind ? QString::fromUtf8(k.kind)
                                        : moves777 ? QStringLiteral("ПЕРЕБРОСКА") : QStringLiteral("ПЕРЕМЕЩЕНИЕ");
            value = QString::number(k.how == Count::Zero ? 0 : byKind.value(kind)[std::size_t(k.how)]);
        }
        counters += field(k.field, value);
    }

    QString tail;
    if (caption) {
        if (found) {
            db::Statement q(c);
            q.setText(kCaption);
            TextOrNull(warehouse).bindTo(q);
            ctx.open(q);
            tail = q.atEnd() ? emptyRecord(q) : ctx.rowToLine(q);
        } else {
            tail = field("CAPTION_PRICE", {});
        }
    }
    return counters + rest + tail;
}

// Keeps each logged item on its own line, since the failure entry uses a carriage return to
// separate items.
QString oneLine(QString text) { return text.remove(u'\r').remove(u'\n'); }

// How far the poll has come, reported as "ppp" when it fails.
enum class PollStep { WarehouseMode = 7, Variant = 8, Settings = 9, Layouts = 10, StatusLine = 11, Commit = 12 };

// What the failure entry of the poll tells: how far it came and the status line it ran.
struct PollProgress {
    PollStep step = PollStep::WarehouseMode;
    StatusRun run;
    bool statusStarted = false;
    QString pollSql;  // the poll's last statement, once the status line's have begun
};

QString pollFailureLog(const ExchangeContext& ctx, const PollProgress& p, const QString& line) {
    QString key;
    if (p.run.key) key = u' ' + p.run.key->type + u' ' + p.run.key->dateText() + u' ' + p.run.key->number;
    return line + LogContinuation(QStringLiteral("STATUS = '") + oneLine(p.run.status) + u'\'') +
           LogContinuation(QStringLiteral("IDDEV = '") + oneLine(p.run.device + key) + u'\'') +
           LogContinuation(QStringLiteral("ppp = '") + QString::number(int(p.step)) + u'\'') +
           LogContinuation(QStringLiteral("adoQuerySQLText:") + (p.statusStarted ? ctx.sqlText : QString())) +
           LogContinuation(QStringLiteral("adoQuery.SQL.Text:") + (p.statusStarted ? p.pollSql : ctx.sqlText));
}

void GetNewDoc(ExchangeContext& ctx) {
    const PollForm form = readForm(ctx.commandLine);
    ctx.deviceId = form.deviceId;
    QString suffix;
    if (form.wantsPrefix && !form.deviceId.isEmpty() && ctx.databaseAvailable())
        suffix = GetDevicePrefix(ctx, form.deviceId);
    ctx.writeAndLog(QStringLiteral("GETNEWDOC") + suffix);
    if (!ctx.databaseAvailable()) {
        ctx.writeAndLog(QStringLiteral("<END_GETNEWDOC>SQL Server недоступен</END_GETNEWDOC>"));
        return;
    }

    QString addressIn, addressOut;
    if (form.tradePointForm) {
        ctx.write(QStringLiteral("PREPARE_TRADEPOINT"));
        if (!ctx.stopped()) {
            const QString line = AsciiUpper(ctx.read());
            addressIn = TagValue(line, QStringLiteral("ADDRESSIN")).trimmed();
            addressOut = TagValue(line, QStringLiteral("ADDRESSOUT")).trimmed();
        }
    }

    ctx.openDatabase();
    // From here on a failure is logged with the poll's progress, and marks failed the
    // completion it interrupted.
    const auto progress = std::make_shared<PollProgress>();
    ctx.failureHook().logText = [&ctx, progress](const QString& line) { return pollFailureLog(ctx, *progress, line); };
    ctx.failureHook().afterRollback = [&ctx, progress](const QString& error) {
        MarkDocumentFailed(ctx, progress->run, error);
    };
    PollProgress& p = *progress;
    ResolveWarehouseMode(ctx);
    p.step = PollStep::Variant;
    const bool caption = InterfaceVariant777(ctx);
    p.step = PollStep::Settings;
    // Not logged: the record carries the terminals' FTP password.
    ctx.write(settingsRecord(ctx, form, addressIn, addressOut, caption));
    p.step = PollStep::Layouts;
    if (form.wantsLayouts) WriteLayoutBlock(ctx);
    p.step = PollStep::StatusLine;
    if (ctx.connection.connected()) {
        std::optional<QString> statusLine;
        try {
            statusLine = ctx.read();
        } catch (const LineError&) {
            // The terminal has what it asked for and closed.
        }
        if (statusLine && statusLine->startsWith(QLatin1String("<STATUS>"))) {
            p.pollSql = ctx.sqlText;
            ctx.sqlText.clear();
            p.statusStarted = true;
            SetDocumentStatus(ctx, *statusLine, p.run);
        }
    }
    p.step = PollStep::Commit;
    if (ctx.database().inTransaction()) ctx.database().commit();
}

}  // namespace

db::StatementList DocumentPollStatements() {
    const QString f = QStringLiteral("document poll");
    return {{f, QStringLiteral("waiting documents"), kWaiting.upperCased},
            {f, QStringLiteral("waiting documents, case-insensitive columns"), kWaiting.plainColumns},
            {f, QStringLiteral("settings"), kSettings},
            {f, QStringLiteral("price caption"), kCaption}};
}

std::vector<CommandRow> DocumentPollCommands() {
    return {{.number = 15, .name = "GETNEWDOC",
             .rules = {Exact("GETNEWDOC"), Prefix("GETNEWDOC_"), At5("GETNEWDOC_"), Prefix("GETNEWDOCBAR_"),
                       At5("GETNEWDOCBAR_")},
             .frame = Frame::Alone, .handler = &GetNewDoc,
             .failure = {.connectTag = "END_GETNEWDOC", .tag = "ERR_COUNT"}}};
}

}  // namespace zldr
