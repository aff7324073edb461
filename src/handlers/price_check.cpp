/*
 * Answers two terminal requests: one stores a price check sent from a terminal, the other lists
 * the document lines that hold a given serial number of a goods item. Both handlers pick their
 * values out of the request line by tag and bind them by position to SQL texts built once in
 * statements(). The price check is committed before its confirmation is written, so a terminal
 * that reads the confirmation can rely on the row being stored.
 */
#include "handlers/price_check.h"

#include "handlers/request_values.h"
#include "db/sql.h"
#include "protocol/exchange_context.h"
#include "protocol/formats.h"
#include "protocol/record.h"

namespace zldr {

namespace {

struct Statements {
    // The twelve placeholders are filled by position in GoodsPriceCheck, so a column added or
    // moved here needs the same change in the order of the binds there.
    db::Sql insert = db::Sql::forBoth([](const db::Dialect& d) {
        return QStringLiteral(
                   "insert into %1 (TTYPE, IDN_GOODS, IDN_WAREHOUSE, IDN_DEV, ENTER_IDN, ENTER_BARCODE, ENTER_ARTICUL, "
                   "ENTER_NAME, COUNT_ADD, IDN_PERSONAL, NAME_PERSONAL, DATE_INS_TSD) "
                   "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
            .arg(d.table("GOODS_PRICECHECK"));
    });
    db::Sql story = db::Sql::forBoth([](const db::Dialect& d) {
        return QStringLiteral(
                   "select TYPE, DATE, NUMBER, COUNT_FACT from %1 where IDN_GOODS = ? and SN_GOODS = ? order by DATE")
            .arg(d.table("DOC_LINE_SN"));
    });
};

const Statements& statements() {
    static const Statements s;
    return s;
}

void GoodsPriceCheck(ExchangeContext& ctx) {
    auto value = [&](const char* tag) { return TagValue(ctx.requestLine, QLatin1String(tag)); };
    const std::optional<qint64> kind = request::Integer(QStringLiteral("TTYPE"), value("TTYPE"));
    const std::optional<double> count = request::Decimal(QStringLiteral("COUNT_ADD"), value("COUNT_ADD"));

    db::Connection& c = ctx.database();
    db::Statement q(c);
    q.setText(statements().insert);
    // A request whose kind comes back empty is stored as kind 0; an empty count is passed on as it
    // is.
    q.addInt(kind.value_or(0));
    // Keys that name no record stay empty (NULL): an empty text can never satisfy their
    // foreign keys.
    request::BindTextOrNull(q, value("IDN_GOODS"));
    request::BindTextOrNull(q, value("IDN_WAREHOUSE"));
    request::BindTextOrNull(q, value("IDN_DEV"));
    for (const char* tag : {"ENTER_IDN", "ENTER_BARCODE", "ENTER_ARTICUL", "ENTER_NAME"}) q.addText(value(tag));
    request::BindDecimal(q, count);
    q.addText(value("IDN_PERSONAL"));
    q.addText(value("NAME_PERSONAL"));
    // A time the terminal wrote in its own way reaches the database as sent.
    const QString made = value("DATE_INS_TSD");
    // No time gives NULL, a readable one is bound as a date, and one that fails to parse falls
    // through to the catch and is bound as text.
    if (made.isEmpty()) {
        q.addNull();
    } else {
        try {
            q.addDateTime(ParseTerminalDateTime(made));
        } catch (const std::exception&) {
            q.addText(made);
        }
    }

    // If the insert throws, neither the commit nor the reply below is reached.
    db::Transaction t(c);
    ctx.execute(q);
    t.commit();
    ctx.write(QStringLiteral("COMMIT_") + ctx.commandLine);
}

void SerialNumberStory(ExchangeContext& ctx) {
    db::Statement q(ctx.database());
    q.setText(statements().story);
    q.addText(TagValue(ctx.requestLine, QStringLiteral("IDN_GOODS")));
    q.addText(TagValue(ctx.requestLine, QStringLiteral("SN_GOODS")));
    ctx.open(q);
    ctx.writeRecords(q);
    // The closing marker is written with no test for rows, so it also ends an empty history.
    ctx.write(QStringLiteral("<ALL_SNSTORY>"));
}

}  // namespace

db::StatementList PriceCheckStatements() {
    const QString f = QStringLiteral("price check");
    return {
        {f, QStringLiteral("insert price check"), statements().insert},
        {f, QStringLiteral("serial number history"), statements().story},
    };
}

std::vector<CommandRow> PriceCheckCommands() {
    return {
        // Every reply of the price check, the unavailable line too, names the whole command line.
        {.number = 22, .name = "GOODS_PRICECHECK", .rules = {Prefix("GOODS_PRICECHECK")}, .handler = &GoodsPriceCheck,
         .logRequest = false},
        {.number = 23, .name = "SNSTORY", .rules = {Prefix("SNSTORY_")}, .tag = "SNSTORY",
         .handler = &SerialNumberStory},
    };
}

}  // namespace zldr
