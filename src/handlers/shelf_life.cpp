/*
 * Records new last-sale dates and label printings for goods in a warehouse, and streams the
 * computed list of goods with their shelf life. Each handler has the numbers and dates of its
 * request line checked before the first statement, then works through one reused db::Statement on
 * the exchange's connection. SetNewLife creates or updates the warehouse and goods record that
 * SetPrintLife later marks as printed; SetPrintLife also keeps a journal of printings.
 * GetGoodsLife journals the request, acknowledges it and then runs the long list function.
 */
#include "handlers/shelf_life.h"

#include "base/error.h"
#include "db/sql.h"
#include "handlers/record_stream.h"
#include "handlers/request_values.h"
#include "protocol/exchange.h"
#include "protocol/exchange_context.h"
#include "protocol/keep_alive.h"
#include "protocol/record.h"

#include <QDate>

#include <optional>

namespace zldr {

namespace {

using request::BindDecimal;
using request::BindInteger;
using request::BindTextOrNull;

// GOODS_SHELF_LIFE_USER, the journal of printing, on request of the accounting side
// (requested) or on the terminal. Rows are found and inserted by (warehouse, user, goods,
// day printed[, last date]); the terminal's rows add up the weight too.
struct Journal {
    // row finds a journal row's IDN, add raises the totals of that IDN, insert starts a new row.
    // row and insert begin with the same key parameters in the same order, so one binder fills
    // both.
    db::Sql row, add, insert;
};

Journal journalSql(bool requested) {
    auto row = [=](const db::Dialect& d) {
        // Both variants need DT_PRINT to match exactly, so the day must be bound as midnight. The
        // last comparison keeps requested and terminal rows apart, and a null PRINT_FROM_1C counts
        // as a terminal row.
        return QStringLiteral(
                   "select IDN from %1 where IDN_WAREHOUSE = ? and IDN_USER = ? and IDN_GOODS = ? and DT_PRINT = ? "
                   "%2and coalesce(PRINT_FROM_1C, 0) = %3")
            .arg(d.table("GOODS_SHELF_LIFE_USER"), requested ? QStringLiteral("and LAST_DATE = ? ") : QString(),
                 requested ? QStringLiteral("1") : QStringLiteral("0"));
    };
    auto add = [=](const db::Dialect& d) {
        // The terminal variant takes count, weight, price check and IDN; the requested one has no
        // weight, so it takes three parameters. coalesce lets a null total start from zero.
        return QStringLiteral("update %1 set COUNT_PRINT = coalesce(COUNT_PRINT, 0) + ?, %2PRICECHECK = ?, DT_END = %3 where IDN = ?")
            .arg(d.table("GOODS_SHELF_LIFE_USER"),
                 requested ? QString() : QStringLiteral("WEIGHT_PRINT = coalesce(WEIGHT_PRINT, 0) + ?, "), d.now());
    };
    auto insert = [=](const db::Dialect& d) {
        return QStringLiteral(
                   "insert into %1 (IDN_WAREHOUSE, IDN_USER, IDN_GOODS, DT_PRINT, %2DT_BEGIN, COUNT_PRINT, PRINT_FROM_1C, "
                   "WEIGHT_PRINT, PRICECHECK) values (?, ?, ?, ?, %3%4, ?, ?, ?, ?)")
            .arg(d.table("GOODS_SHELF_LIFE_USER"), requested ? QStringLiteral("LAST_DATE, ") : QString(),
                 requested ? QStringLiteral("?, ") : QString(), d.now());
    };
    return {db::Sql::forBoth(row), db::Sql::forBoth(add), db::Sql::forBoth(insert)};
}

struct Statements {
    // GOODS_SHELF_LIFE (warehouse, goods)
    db::Sql lifeCount = db::Sql::forBoth([](const db::Dialect& d) {
        // A count gives one row even when nothing matches, so callers read field 0 without testing
        // for the end.
        return QStringLiteral("select count(*) as COUNT from %1 where IDN_WAREHOUSE = ? and IDN_GOODS = ?")
            .arg(d.table("GOODS_SHELF_LIFE"));
    });
    db::Sql lifeInsert = db::Sql::forBoth([](const db::Dialect& d) {
        return QStringLiteral(
                   "insert into %1 (IDN_WAREHOUSE, IDN_GOODS, LAST_DATE, IDN_USER, COUNT_PRINT, WEIGHT_PRINT, PRICECHECK, DT) "
                   "values (?, ?, ?, ?, ?, ?, ?, %2)")
            .arg(d.table("GOODS_SHELF_LIFE"), d.now());
    });
    db::Sql lifeUpdate = db::Sql::forBoth([](const db::Dialect& d) {
        // The key parameters come last here but first in lifeInsert, while the five values have
        // the same order in both.
        return QStringLiteral(
                   "update %1 set LAST_DATE = ?, IDN_USER = ?, COUNT_PRINT = coalesce(COUNT_PRINT, 0) + ?, "
                   "WEIGHT_PRINT = coalesce(WEIGHT_PRINT, 0) + ?, PRICECHECK = ?, DT = %2 "
                   "where IDN_WAREHOUSE = ? and IDN_GOODS = ?")
            .arg(d.table("GOODS_SHELF_LIFE"), d.now());
    });
    db::Sql lifePrinted = db::Sql::forBoth([](const db::Dialect& d) {
        // LAST_DATE_PRINT takes the LAST_DATE in force at the printing; lifeUpdate does not touch
        // it, so a later new date leaves it as it was.
        return QStringLiteral(
                   "update %1 set DT_PRINT = ?, IDN_USER_PRINT = ?, COUNT_PRINT = coalesce(COUNT_PRINT, 0) + ?, "
                   "WEIGHT_PRINT = coalesce(WEIGHT_PRINT, 0) + ?, PRICECHECK = ?, DT = %2, LAST_DATE_PRINT = LAST_DATE "
                   "where IDN_WAREHOUSE = ? and IDN_GOODS = ?")
            .arg(d.table("GOODS_SHELF_LIFE"), d.now());
    });

    Journal requested = journalSql(true), terminal = journalSql(false);

    // The list
    db::Sql softwareVersion = db::Sql::forBoth([](const db::Dialect& d) {
        return QStringLiteral("select SOFT_VER from %1 where IDN = ?").arg(d.table("DEV"));
    });
    db::Sql checkJournal = db::Sql::forBoth([](const db::Dialect& d) {
        return QStringLiteral(
                   "insert into %1 (TTYPE, DD_LIFE, IDN_WAREHOUSE, IDN_GOODS_GROUP, IDDEV, IDN_PERSONAL, DT) "
                   "values (?, ?, ?, ?, ?, ?, %2)")
            .arg(d.table("GOODS_CHECK_LIFE"), d.now());
    });
    // (warehouse, goods group, list kind, days)
    db::Sql list = db::Sql::forBoth([](const db::Dialect& d) {
        // The columns come as the function defines them, so GetGoodsLife finds those it needs by
        // name. The fifth argument is fixed at 1.
        return QStringLiteral("select * from %1(?, ?, ?, ?, 1)").arg(d.table("get_goods_life"));
    });
};

const Statements& statements() {
    static const Statements s;
    return s;
}

QString tagOf(const ExchangeContext& ctx, const char* tag) { return TagValue(ctx.requestLine, QLatin1String(tag)); }

// The label counts and the price-check mark a printing or a new date comes with.
struct Printed {
    qint64 count = 0;
    double weight = 0;
    qint64 priceCheck = -1;

    // Empty tags become 0, 0 and -1, while malformed text throws. The handlers build this before
    // opening a transaction, so a bad count changes nothing.
    explicit Printed(const ExchangeContext& ctx)
        : count(request::Integer(QStringLiteral("COUNT_PRINT"), tagOf(ctx, "COUNT_PRINT")).value_or(0)),
          weight(request::Decimal(QStringLiteral("WEIGHT_PRINT"), tagOf(ctx, "WEIGHT_PRINT")).value_or(0)),
          priceCheck(request::Integer(QStringLiteral("PRICECHECK"), tagOf(ctx, "PRICECHECK")).value_or(-1)) {}
};

int columnOf(const db::Statement& q, const char* name) {
    for (int i = 0; i < q.fieldCount(); ++i)
        if (q.columnName(i).compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return i;
    throw Error(ErrorKind::Database, QStringLiteral("get_goods_life returns no column ") + QLatin1String(name));
}

}  // namespace

qint64 SoftwareVersionNumber(const QString& version) {
    const QString digits = QString(version).remove(u'.').trimmed();
    if (digits.isEmpty()) return 0;
    bool ok = false;
    const qint64 n = digits.toLongLong(&ok);
    if (!ok)
        throw Error::terminalInput(QStringLiteral("SOFT_VER '") + version + QStringLiteral("' is not a version number"));
    return n;
}

namespace {

// Stores the last-sale date sent as three tags, creating the warehouse and goods record if there
// is none. On an existing record the count and weight are added to the old totals, while the date,
// user and price check overwrite the old ones.
void SetNewLife(ExchangeContext& ctx) {
    const Statements& s = statements();
    const QString warehouse = tagOf(ctx, "IDN_WAREHOUSE"), goodsIdn = tagOf(ctx, "IDN_GOODS");
    // Tags 05, 03 and 2025 give "05.03.2025", the form request::Date takes.
    const QString joined = tagOf(ctx, "DDLIFE") + u'.' + tagOf(ctx, "MMLIFE") + u'.' + tagOf(ctx, "YYYYLIFE");
    const std::optional<QDateTime> lastDate = request::Date(QStringLiteral("LAST_DATE"), joined);
    if (!lastDate) throw Error::terminalInput(QStringLiteral("LAST_DATE: no date given"));
    const Printed printed(ctx);

    db::Connection& c = ctx.database();
    // Looked up inside the transaction, so two terminals cannot both insert.
    db::Transaction t(c);
    db::Statement q(c);
    q.setText(s.lifeCount);
    q.addText(warehouse);
    q.addText(goodsIdn);
    ctx.open(q);
    const bool found = q.field(0).asInt() > 0;
    q.close();

    q.setText(found ? s.lifeUpdate : s.lifeInsert);
    q.clearParameters();
    // The key is bound before the values for the insert and after them for the update, following
    // each statement's placeholders.
    if (!found) {
        q.addText(warehouse);
        q.addText(goodsIdn);
    }
    q.addDateTime(*lastDate);
    q.addText(tagOf(ctx, "PERSONAL"));
    q.addInt(printed.count);
    q.addDecimal(printed.weight);
    q.addInt(printed.priceCheck);
    if (found) {
        q.addText(warehouse);
        q.addText(goodsIdn);
    }
    ctx.execute(q);
    // Commit comes before the reply, so the terminal is not told of a date that was not stored.
    t.commit();
    WriteIgnoringErrors(ctx, QStringLiteral("<COMMIT_SETNEWLIFE></COMMIT_SETNEWLIFE>"));
}

// Works in two transactions: first the printing goes into the journal, then the goods record is
// marked as printed if it exists. The reply reports the second step, so a NO answer still leaves
// the journal entry in place.
void SetPrintLife(ExchangeContext& ctx) {
    const Statements& s = statements();
    const QString warehouse = tagOf(ctx, "IDN_WAREHOUSE"), goodsIdn = tagOf(ctx, "IDN_GOODS"),
                  user = tagOf(ctx, "PERSONAL");
    const std::optional<QDateTime> lastDate = request::Date(QStringLiteral("LAST_DATE"), tagOf(ctx, "LAST_DATE"));
    const std::optional<QDateTime> printedAt = request::Date(QStringLiteral("PERSONAL_DATE"), tagOf(ctx, "PERSONAL_DATE"));
    const qint64 fromAccounting = request::Integer(QStringLiteral("PRINT_FROM_1C"), tagOf(ctx, "PRINT_FROM_1C")).value_or(0);
    const bool weighed = tagOf(ctx, "TNGWGHT") == QLatin1String("2");
    const Printed printed(ctx);
    // Midnight gives each printing of one day the same DT_PRINT, which the journal lookup compares
    // for equality.
    const QDateTime today(QDate::currentDate(), QTime(0, 0));

    db::Connection& c = ctx.database();
    db::Statement q(c);
    // Each write is committed on its own; a later failure leaves the earlier ones in place.
    {
        // On request, counted goods add up per day and date printed and weighed goods get a
        // row per request; on the terminal, printing adds up per staff member and day.
        const bool requested = fromAccounting != 0;
        const Journal& journal = requested ? s.requested : s.terminal;
        auto bindKey = [&] {
            q.clearParameters();
            q.addText(warehouse);
            q.addText(user);
            q.addText(goodsIdn);
            q.addDateTime(today);
            // An empty LAST_DATE is bound as NULL, which no SQL equality matches, so such a
            // request gets a new row.
            if (requested) request::BindDate(q, lastDate);
        };
        db::Transaction t(c);
        std::optional<qint64> row;
        // Requested weighed goods skip the lookup; row stays empty and the insert below runs.
        if (!(requested && weighed)) {
            q.setText(journal.row);
            bindKey();
            ctx.open(q);
            if (!q.atEnd()) row = q.field(0).asInt();
            q.close();
        }
        if (row) {
            q.setText(journal.add);
            q.clearParameters();
            q.addInt(printed.count);
            // Follows the placeholders of journal.add; a weight bound for a requested row would
            // shift the parameters after it.
            if (!requested) q.addDecimal(printed.weight);
            q.addInt(printed.priceCheck);
            q.addInt(*row);
        } else {
            q.setText(journal.insert);
            bindKey();
            q.addInt(printed.count);
            q.addInt(fromAccounting);
            q.addDecimal(printed.weight);
            q.addInt(printed.priceCheck);
        }
        ctx.execute(q);
        t.commit();
    }

    QString reply = QStringLiteral("<NO_SETPRINTLIFE></NO_SETPRINTLIFE>");
    {
        db::Transaction t(c);
        q.setText(s.lifeCount);
        q.clearParameters();
        q.addText(warehouse);
        q.addText(goodsIdn);
        ctx.open(q);
        const bool found = q.field(0).asInt() > 0;
        q.close();
        // Without a shelf-life record nothing is updated, the transaction commits unchanged and
        // the NO reply stands.
        if (found) {
            q.setText(s.lifePrinted);
            q.clearParameters();
            request::BindDate(q, printedAt);
            q.addText(user);
            q.addInt(printed.count);
            q.addDecimal(printed.weight);
            q.addInt(printed.priceCheck);
            q.addText(warehouse);
            q.addText(goodsIdn);
            ctx.execute(q);
            reply = QStringLiteral("<COMMIT_SETPRINTLIFE></COMMIT_SETPRINTLIFE>");
        }
        t.commit();
    }
    WriteIgnoringErrors(ctx, reply);
}

// Answers in stages: the version lookup decides on keep-alive lines, the request is journalled and
// acknowledged, and the list is then streamed, with neighbouring rows of the same goods joined on
// one line, and closed by FINISHNEWLIFE.
void GetGoodsLife(ExchangeContext& ctx) {
    const Statements& s = statements();
    db::Connection& c = ctx.database();
    const QString device = tagOf(ctx, "IDDEV"), warehouse = tagOf(ctx, "IDN_WAREHOUSE"),
                  group = tagOf(ctx, "IDN_GOODS_GROUP"), kind = tagOf(ctx, "TTYPE");
    const std::optional<qint64> days = request::Integer(QStringLiteral("DD_LIFE"), tagOf(ctx, "DD_LIFE"));
    const std::optional<qint64> kindNumber = request::Integer(QStringLiteral("TTYPE"), kind);

    db::Statement q(c);
    q.setCommandTimeout(kShelfLifeCommandTimeout);
    q.setText(s.softwareVersion);
    BindTextOrNull(q, device);
    ctx.open(q);
    // A device with no row counts as version 0 and so gets no keep-alive lines.
    const qint64 version = q.atEnd() ? 0 : SoftwareVersionNumber(q.field(0).asText());
    q.close();

    {
        db::Transaction t(c);
        q.setText(s.checkJournal);
        q.clearParameters();
        BindInteger(q, kindNumber);
        BindInteger(q, days);
        BindTextOrNull(q, warehouse);
        BindTextOrNull(q, group);
        BindTextOrNull(q, device);
        BindTextOrNull(q, tagOf(ctx, "PERSONAL"));
        ctx.execute(q);
        // Committed before the list runs, so the entry survives a failing list and this
        // transaction does not stay open during the long call.
        t.commit();
    }
    ctx.write(QStringLiteral("<COMMIT_GETGOODS_LIFE></COMMIT_GETGOODS_LIFE>"));

    q.setText(s.list);
    q.clearParameters();
    BindTextOrNull(q, warehouse);
    BindTextOrNull(q, group);
    // The list takes the kind as text, though the journal took the number; a kind that is no
    // integer was refused at the top.
    q.addText(kind);
    BindInteger(q, days);
    {
        // Keep-alive lines only while the function works; they end before the first result line.
        std::optional<KeepAlive> keepAlive;
        // 14276 starts the keep-alive and 14275 does not. The scope ends once the result is open,
        // which destroys the object before a line of the list is written.
        if (version > kKeepAliveVersion) keepAlive.emplace(ctx, QStringLiteral("RUN_GETGOODS_LIFE"));
        ctx.open(q);
    }

    const int p = columnOf(q, "p"), rowNumber = columnOf(q, "row#"), goodsKey = columnOf(q, "idn_goods");
    RecordLine record(q, ctx.regional());
    // A row with p = 0 starts the line of a goods item; the rows after it with the same
    // goods join that line.
    std::string line;
    // The outer optional tells whether a line is open, the inner one holds its key, which may be
    // null. Neighbouring rows with null goods therefore join one line too.
    std::optional<std::optional<std::string>> lineGoods;
    auto finishLine = [&] {
        if (!lineGoods) return;
        ctx.connection.writeLineUtf8(line);
        lineGoods.reset();
    };
    for (; !q.atEnd(); q.next()) {
        std::optional<std::string> goodsIdn = KeyText(q.value(goodsKey));
        // Tested before p, so a following row of the same goods joins whatever its p is. Rows A
        // with p 0, A with p 1, B with p 0 and a null key with p 2 give one line for both A rows,
        // one for B and then a COUNT line.
        if (lineGoods && *lineGoods == goodsIdn) {
            line += "<row>";
            line += record.build();
            continue;
        }
        finishLine();
        // A null p becomes an empty text, so it also takes the COUNT branch. finishLine ran first,
        // so the COUNT line cannot overtake the goods line before it.
        if (KeyText(q.value(p)).value_or(std::string()) != "0") {
            ctx.write(QStringLiteral("<COUNT>") + q.field(rowNumber).asText() + QStringLiteral("</COUNT>"));
            continue;
        }
        line.assign(record.build());
        lineGoods = std::move(goodsIdn);
    }
    // The last goods line has no following row to send it.
    finishLine();
    ctx.write(QStringLiteral("FINISHNEWLIFE"));
}

}  // namespace

db::StatementList ShelfLifeStatements() {
    const QString f = QStringLiteral("shelf life");
    const Statements& s = statements();
    // A statement added to Statements has to be entered here by hand to be part of the list.
    return {
        {f, QStringLiteral("shelf-life record count"), s.lifeCount},
        {f, QStringLiteral("shelf-life record insert"), s.lifeInsert},
        {f, QStringLiteral("shelf-life record new date"), s.lifeUpdate},
        {f, QStringLiteral("shelf-life record printed"), s.lifePrinted},
        {f, QStringLiteral("requested printing row"), s.requested.row},
        {f, QStringLiteral("requested printing add"), s.requested.add},
        {f, QStringLiteral("requested printing insert"), s.requested.insert},
        {f, QStringLiteral("terminal printing row"), s.terminal.row},
        {f, QStringLiteral("terminal printing add"), s.terminal.add},
        {f, QStringLiteral("terminal printing insert"), s.terminal.insert},
        {f, QStringLiteral("terminal software version"), s.softwareVersion},
        {f, QStringLiteral("list request journal"), s.checkJournal},
        {f, QStringLiteral("shelf-life list"), s.list},
    };
}

std::vector<CommandRow> ShelfLifeCommands() {
    return {
        // The request line is not logged.
        {.number = 9, .name = "SETNEWLIFE", .rules = {Prefix("SETNEWLIFE_")}, .tag = "SETNEWLIFE",
         .handler = &SetNewLife, .logRequest = false},
        {.number = 10, .name = "SETPRINTLIFE", .rules = {Prefix("SETPRINTLIFE_")}, .tag = "SETPRINTLIFE",
         .handler = &SetPrintLife},
        {.number = 11, .name = "GETGOODS_LIFE", .rules = {Prefix("GETGOODS_LIFE_")}, .tag = "GETGOODS_LIFE",
         .handler = &GetGoodsLife, .errorWithoutBreaks = true,
         .connection = {.commandTimeout = kShelfLifeCommandTimeout}},
    };
}

}  // namespace zldr
