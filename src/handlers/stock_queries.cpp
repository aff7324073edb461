/*
 * Answers stock requests from terminals: goods lists for counting and for leftovers, a PIN check,
 * whether goods can be returned, and the warehouse a device is assigned to. The list and return
 * handlers bind request tags, with empty text as NULL, to database functions and send back what
 * these give. The PIN check also goes through PinAttempts, a process-wide table of wrong tries by
 * address, guarded by a mutex, which stops the checking for an address for a while after too many.
 */
#include "handlers/stock_queries.h"

#include "handlers/request_values.h"
#include "db/sql.h"
#include "protocol/exchange.h"
#include "protocol/exchange_context.h"
#include "protocol/record.h"

#include <algorithm>
#include <functional>

namespace zldr {

namespace {

using request::BindTextOrNull;

// The columns both goods list functions are read with, in this order.
const char* const kGoodsListColumns =
    "linenum, p, idn, name, idn_user, last_date, dt, price, project, articul, idn_goods_group, marga, tnds, vnds, "
    "ttype, sn, sname, tngwght, product, name_goods_group, articul_goods_group, parent_goods_group, risk, "
    "idn_warehouse, balance, lblkind, discnt_nm, discnt_prcnt, discnt_price, discnt_date_b, discnt_date_e, "
    "opt_price, opt_count, num_btn, last_idn_ent, last_doc_num, last_dt, last_count, inway_count_1, inway_count_2, "
    "country, barcode, unit, rate, opt_unit";

struct Statements {
    db::Sql inventory = db::Sql::forBoth([](const db::Dialect& d) {
        return QStringLiteral("select %1 from %2(?, ?)").arg(QLatin1String(kGoodsListColumns), d.table("GET_GOODS_INV"));
    });
    db::Sql leftover = db::Sql::forBoth([](const db::Dialect& d) {
        return QStringLiteral("select %1 from %2(?, ?, ?)")
            .arg(QLatin1String(kGoodsListColumns), d.table("GET_GOODS_LEFTOVER"));
    });
    db::Sql pin =
        db::Sql::forBoth([](const db::Dialect& d) { return "select PIN from " + d.table("SETTING") + " where IDN = 1"; });
    db::Sql canReturn = db::Sql::forBoth([](const db::Dialect& d) {
        return QStringLiteral("select %1(?, ?) as can_return").arg(d.table("get_can_return"));
    });
    db::Sql deviceExists =
        db::Sql::forBoth([](const db::Dialect& d) { return "select IDN from " + d.table("DEV") + " where IDN = ?"; });
    db::Sql deviceInsert =
        db::Sql::forBoth([](const db::Dialect& d) { return "insert into " + d.table("DEV") + " (IDN) values (?)"; });
    db::Sql deviceWarehouse = db::Sql::forBoth([](const db::Dialect& d) {
        return QStringLiteral("update %1 set IDN_WAREHOUSE = ? where IDN = ?").arg(d.table("DEV"));
    });
};

const Statements& statements() {
    static const Statements s;
    return s;
}

QString tagOf(const ExchangeContext& ctx, const char* tag) { return TagValue(ctx.requestLine, QLatin1String(tag)); }

PinAttempts& pinAttempts() {
    // One table for the process, so failures from an address add up across connections.
    static PinAttempts attempts;
    return attempts;
}

// GetPin reads its PIN from the tag of this name, so the mask must use the same one.
const QString kPinTag = QStringLiteral("IDN_GOODS_GROUP");

}  // namespace

// The answer to a right PIN, for instance 050320251407 for 5 March 2025, 14:07; a wrong PIN gets
// an empty line instead.
QString PinReplyText(const QDateTime& now) { return now.toString(QStringLiteral("ddMMyyyyhhmm")); }

// Gives the request text for the log: whatever the PIN's length, the text between the tags becomes
// three asterisks. A missing tag or an empty PIN leaves the line unchanged.
QString MaskedPinRequest(const QString& line) {
    const QString open = u'<' + kPinTag + u'>', close = QStringLiteral("</") + kPinTag + u'>';
    const qsizetype from = line.indexOf(open);
    if (from < 0) return line;
    const qsizetype start = from + open.size();
    const qsizetype end = line.indexOf(close);
    // The same span the tag reader would take the PIN from.
    if (end <= start) return line;
    return line.left(start) + QStringLiteral("***") + line.mid(end);
}

// Looks without inserting, so asking about an unknown address adds no entry. At blockedUntil
// itself the block is already over.
bool PinAttempts::blocked(const QString& address, Clock::time_point now) {
    MutexLock lock(mutex_);
    const auto it = peers_.constFind(address);
    return it != peers_.constEnd() && now < it->blockedUntil;
}

// Counts one wrong PIN and returns true just for the failure that starts a block, so the caller
// logs a block once.
bool PinAttempts::failed(const QString& address, Clock::time_point now) {
    MutexLock lock(mutex_);
    // Swept before the reference is taken, because erasing entries could invalidate it.
    forgetStale(now);
    Peer& peer = peers_[address];
    // Another exchange from the address may have started the block after this one passed
    // blocked(); this late failure is not counted.
    if (now < peer.blockedUntil) return false;
    auto& f = peer.failures;
    // Failures are appended at the back, so this drops those before the first one still within
    // kWindow.
    f.erase(f.begin(), std::find_if(f.begin(), f.end(), [&](Clock::time_point t) { return now - t < kWindow; }));
    f.push_back(now);
    if (int(f.size()) < kFailures) return false;
    // Counting starts from zero after the block.
    f.clear();
    peer.blockedUntil = now + kBlock;
    return true;
}

// Peers with nothing in the window and no refusal running are dropped, at most once per
// window, so the table holds only the addresses of the last minutes.
void PinAttempts::forgetStale(Clock::time_point now) {
    if (now - lastSweep_ < kWindow) return;
    lastSweep_ = now;
    for (auto it = peers_.begin(); it != peers_.end();) {
        // The newest failure is at the back, so it alone tells whether one is recent. A running
        // block keeps its entry though its failures were cleared.
        const bool recent = !it->failures.empty() && now - it->failures.back() < kWindow;
        if (!recent && now >= it->blockedUntil) it = peers_.erase(it);
        else ++it;
    }
}

namespace {

void GetGoodsInv(ExchangeContext& ctx) {
    db::Statement q(ctx.database());
    q.setText(statements().inventory);
    BindTextOrNull(q, tagOf(ctx, "IDN_WAREHOUSE"));
    BindTextOrNull(q, tagOf(ctx, "IDN_GOODS_GROUP"));
    ctx.open(q);
    ctx.writeRecords(q);
    // The end line is sent for an empty result too.
    ctx.write(QStringLiteral("<ALL_GOODS_INV>"));
}

// Packs several records into one line, each followed by the terminator, and sends the line when
// kLeftoverBatch records are gathered. With a batch of 3, seven records would go as 3, 3 and 1.
void GetGoodsLeftover(ExchangeContext& ctx) {
    db::Statement q(ctx.database());
    q.setText(statements().leftover);
    BindTextOrNull(q, tagOf(ctx, "IDN_WAREHOUSE"));
    BindTextOrNull(q, tagOf(ctx, "IDN_GOODS_GROUP"));
    BindTextOrNull(q, tagOf(ctx, "IND_ENT"));
    ctx.open(q);
    static constexpr std::string_view kTerminator = "<GET_GOODS_LEFTOVER>";
    RecordLine record(q, ctx.regional());
    std::string batch;
    int inBatch = 0;
    for (; !q.atEnd(); q.next()) {
        batch += record.build();
        batch += kTerminator;
        if (++inBatch == kLeftoverBatch) {
            ctx.connection.writeLineUtf8(batch);
            batch.clear();
            inBatch = 0;
        }
    }
    // Sends the remainder; a result that is empty or an exact multiple of the batch leaves none,
    // so no blank line goes out.
    if (inBatch > 0) ctx.connection.writeLineUtf8(batch);
    ctx.write(QStringLiteral("<ALL_GOODS_LEFTOVER>"));
}

// Compares the PIN sent with the one in the settings and answers with the time or an empty line.
// The block is tested before the query, so a refused address costs no database access.
void GetPin(ExchangeContext& ctx) {
    const QString pin = tagOf(ctx, "IDN_GOODS_GROUP");
    const QString peer = ctx.connection.peerAddress();
    PinAttempts& attempts = pinAttempts();
    // A refused address gets the wrong-PIN answer without a check.
    if (attempts.blocked(peer, PinAttempts::Clock::now())) {
        ctx.write(QString());
        return;
    }
    bool right = false;
    // An empty PIN is answered as wrong without a query and is not counted as a failure.
    if (!pin.isEmpty()) {
        db::Statement q(ctx.database());
        q.setText(statements().pin);
        ctx.open(q);
        right = !q.atEnd() && q.field(0).asText() == pin;
    }
    // The order of the conditions matters: failed() records the attempt, so it must not run for a
    // right or an empty PIN.
    if (!right && !pin.isEmpty() && attempts.failed(peer, PinAttempts::Clock::now()))
        ctx.log(QStringLiteral("GET_PIN: %1 неверных PIN с адреса %2 за минуту, проверка PIN для него остановлена на %3 с")
                    .arg(PinAttempts::kFailures)
                    .arg(peer.isEmpty() ? QStringLiteral("?") : peer)
                    .arg(PinAttempts::kBlock.count()));
    ctx.write(right ? PinReplyText(QDateTime::currentDateTime()) : QString());
}

// A result without rows is answered with -1.
void GetCanReturn(ExchangeContext& ctx) {
    db::Statement q(ctx.database());
    q.setText(statements().canReturn);
    BindTextOrNull(q, tagOf(ctx, "IDN_GOODS"));
    BindTextOrNull(q, tagOf(ctx, "IDN_WAREHOUSE"));
    ctx.open(q);
    // A NULL answer is sent as an empty value.
    const QString value = q.atEnd() ? QStringLiteral("-1") : q.field(0).asText();
    ctx.writeAndLog(QStringLiteral("<CAN_RETURN>") + value + QStringLiteral("</CAN_RETURN>"));
}

// Assigns a warehouse to a device known by its IMEI, first trying to register an unknown one. An
// empty IMEI is never inserted; a device still unknown after the attempt gets the rollback answer
// and nothing is updated.
void Wardef(ExchangeContext& ctx) {
    const Statements& s = statements();
    const QString imei = tagOf(ctx, "IMEI");
    db::Connection& c = ctx.database();
    db::Statement q(c);
    auto deviceKnown = [&] {
        q.setText(s.deviceExists);
        q.clearParameters();
        q.addText(imei);
        ctx.open(q);
        const bool known = !q.atEnd();
        q.close();
        return known;
    };
    bool known = deviceKnown();
    if (!imei.isEmpty() && !known) {
        // A bare row, where the table allows one; a refusal is no error here.
        try {
            db::Transaction t(c);
            q.setText(s.deviceInsert);
            q.clearParameters();
            q.addText(imei);
            ctx.execute(q);
            t.commit();
        } catch (const std::exception&) {
        }
        // Asked again instead of relying on the insert: the row may also have come from another
        // exchange in the meantime, which can itself make the insert fail.
        known = deviceKnown();
    }
    if (!known) {
        ctx.writeAndLog(QStringLiteral("<ROLLBACK_WARDEF>Нет в базу устройства ") + imei + QStringLiteral("</ROLLBACK_WARDEF>"));
        return;
    }
    db::Transaction t(c);
    q.setText(s.deviceWarehouse);
    q.clearParameters();
    q.addText(tagOf(ctx, "IDN_WAREHOUSE"));
    q.addText(imei);
    ctx.execute(q);
    t.commit();
    ctx.writeAndLog(QStringLiteral("<COMMIT_WARDEF>"));
}

}  // namespace

db::StatementList StockStatements() {
    const QString f = QStringLiteral("stock");
    const Statements& s = statements();
    return {
        {f, QStringLiteral("goods for a stock count"), s.inventory},
        {f, QStringLiteral("goods left over"), s.leftover},
        {f, QStringLiteral("settings PIN"), s.pin},
        {f, QStringLiteral("can return"), s.canReturn},
        {f, QStringLiteral("device exists"), s.deviceExists},
        {f, QStringLiteral("device bare insert"), s.deviceInsert},
        {f, QStringLiteral("device warehouse"), s.deviceWarehouse},
    };
}

std::vector<CommandRow> StockCommands() {
    // The commands handled alone answer a failure with the failing statement in the line,
    // as the log has it.
    const FailureReply withStatement{.statementInReply = true};
    // WARDEF keeps the default failure reply; the other four put the failing statement in theirs.
    return {
        {.number = 14, .name = "WARDEF", .rules = {Prefix("WARDEF")}, .frame = Frame::Wardef, .tag = "WARDEF",
         .handler = &Wardef},
        {.number = 16, .name = "GET_GOODS_INV", .rules = {Prefix("GET_GOODS_INV_")}, .tag = "GET_GOODS_INV",
         .handler = &GetGoodsInv, .failure = withStatement},
        {.number = 17, .name = "GET_GOODS_LEFTOVER", .rules = {Prefix("GET_GOODS_LEFTOVER_")},
         .tag = "GET_GOODS_LEFTOVER", .handler = &GetGoodsLeftover, .failure = withStatement},
        {.number = 18, .name = "GET_PIN", .rules = {Prefix("GET_PIN_")}, .tag = "GET_PIN", .handler = &GetPin,
         .requestLogText = &MaskedPinRequest, .failure = withStatement},
        {.number = 19, .name = "GET_CAN_RETURN", .rules = {Prefix("GET_CAN_RETURN_")}, .tag = "GET_CAN_RETURN",
         .handler = &GetCanReturn, .failure = withStatement},
    };
}

}  // namespace zldr
