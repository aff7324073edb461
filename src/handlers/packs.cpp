#include "handlers/packs.h"

#include "base/error.h"
#include "handlers/document_common.h"
#include "protocol/exchange_context.h"

#include <algorithm>
#include <memory>

namespace zldr {

namespace {

// The id is that of this exchange's own insert, taken in the same batch, never the
// table's latest one.
const db::Sql kInsertPack = db::Sql::forBoth([](const db::Dialect& d) {
    // The two batches each end a statement with their engine's own line break.
    const QString now = d.sqlServer() ? QStringLiteral("getdate());\r") : d.now() + QStringLiteral(");\n");
    return "insert into " + d.table("DOC_PACK") +
           " (TYPE, DATE, NUMBER, NAME, NUM, IDDEV, IDN_GOODS, DATE_INS) values (?, ?, ?, ?, ?, ?, ?, " + now +
           d.lastIdentity();
});

const db::Sql kPackBarcode{"update dbo.DOC_PACK set BARCODE = ? where IDN = ?",
                           "update DOC_PACK set BARCODE = ? where IDN = ?"};

// SQLite: the tried pack taken out again, and the confirmed pack written with the id and
// barcode the terminal was given.
const db::Sql kRemoveTriedPack{{}, "delete from DOC_PACK where IDN = ?"};
const db::Sql kInsertConfirmedPack{
    {}, "insert into DOC_PACK (IDN, TYPE, DATE, NUMBER, NAME, NUM, IDDEV, IDN_GOODS, BARCODE, DATE_INS) "
        "values (?, ?, ?, ?, ?, ?, ?, ?, ?, datetime('now', 'localtime'))"};

// SQL Server never hands an identity out twice, rolled back or not; SQLite takes a rolled
// back id again for the next row. A terminal may have printed the label of a pack it did not
// confirm, so on SQLite the id stays used up.
const db::Sql kKeepIdUsed{
    {}, "update sqlite_sequence set seq = ? where name = 'DOC_PACK' and seq < ?;\n"
        "insert into sqlite_sequence (name, seq) select 'DOC_PACK', ? "
        "where not exists (select 1 from sqlite_sequence where name = 'DOC_PACK')"};

void keepIdUsed(ExchangeContext& ctx, qint64 id) {
    if (!ctx.hasDatabase() || ctx.database().engine() != db::Engine::Sqlite) return;
    db::Connection& c = ctx.database();
    db::Transaction t(c);
    db::Statement q(c);
    q.setText(kKeepIdUsed);
    for (int i = 0; i < 3; ++i) q.addInt(id);
    ctx.execute(q);
    t.commit();
}

}  // namespace

QString PackBarcode(const QString& prefix, qint64 id) {
    const QString digits = prefix + QString::number(id).rightJustified(10, u'0');
    int sum = 0;
    for (qsizetype i = 0; i < std::min<qsizetype>(12, digits.size()); ++i) {
        const char16_t c = digits[i].unicode();
        if (c < u'0' || c > u'9')
            throw Error::terminalInput(u'\'' + prefix + QStringLiteral("' is not a valid integer value"));
        // Positions counted from 1: the even ones weigh 3.
        sum += (c - u'0') * (i % 2 == 1 ? 3 : 1);
    }
    return digits + QString::number((10 - sum % 10) % 10);
}

namespace {

void GetNewPack(ExchangeContext& ctx) {
    static const Tag num("NUM"), personal("PERSONAL"), goods("IDN_GOODS"), iddev("IDDEV"), prf("PRF");
    const QString& line = ctx.requestLine;
    const DocumentKey key = ReadDocumentKey(line);
    const qint64 packNumber = RequiredInt(num.in(line));
    const QString device = iddev.in(line);

    auto packId = std::make_shared<qint64>(0);
    ctx.failureHook().afterRollback = [&ctx, packId](const QString&) {
        if (*packId > 0) keepIdUsed(ctx, *packId);
    };

    TryRegisterDevice(ctx, device);
    db::Connection& c = ctx.database();
    if (!c.inTransaction()) c.begin();
    db::Statement insert(c);
    insert.setText(kInsertPack);
    auto bindPack = [&](db::Statement& q) {
        q.addText(key.type);
        q.addDateTime(key.date);
        q.addText(key.number);
        q.addText(personal.in(line));
        q.addInt(packNumber);
        TextOrNull(device).bindTo(q);
        TextOrNull(goods.in(line)).bindTo(q);
    };
    bindPack(insert);
    ctx.open(insert);
    if (insert.atEnd()) throw db::DbError(QStringLiteral("The new pack has no id"), insert.text());
    const qint64 id = insert.field(0).asInt();
    insert.close();
    *packId = id;

    const QString barcode = PackBarcode(prf.in(line), id);
    db::Statement update(c);
    update.setText(kPackBarcode);
    update.addText(barcode);
    update.addInt(id);
    ctx.execute(update);

    // SQLite has one writer for the whole database: holding the write lock while the
    // terminal answers (over a radio link, or not at all) would stop every other terminal's
    // writes. The pack has been tried with every constraint; it is taken out again in the
    // same transaction, which commits at once and leaves its id used (the table's ids are
    // never given twice), and it is written again once the terminal confirms.
    const bool sqlite = c.engine() == db::Engine::Sqlite;
    if (sqlite) {
        db::Statement remove(c);
        remove.setText(kRemoveTriedPack);
        remove.addInt(id);
        ctx.execute(remove);
        c.commit();
    }

    ctx.write(QStringLiteral("<COMMIT_GETNEWPACK>") + QString::number(id) + QStringLiteral("</COMMIT_GETNEWPACK><BARCODE>") +
              barcode + QStringLiteral("</BARCODE>"));
    const QString answer = ctx.read();
    if (sqlite) {
        if (!answer.startsWith(QLatin1String("DOC_PACK"))) return;
        c.begin();
        db::Statement confirmed(c);
        confirmed.setText(kInsertConfirmedPack);
        confirmed.addInt(id);
        bindPack(confirmed);
        confirmed.addText(barcode);
        ctx.execute(confirmed);
        c.commit();
        return;
    }
    if (!c.inTransaction()) return;
    if (answer.startsWith(QLatin1String("DOC_PACK"))) {
        c.commit();
        return;
    }
    c.rollback();  // the pack goes; its id is not given again
    keepIdUsed(ctx, id);
}

}  // namespace

db::StatementList PackStatements() {
    const QString f = QStringLiteral("packs");
    return {{f, QStringLiteral("insert pack"), kInsertPack},
            {f, QStringLiteral("pack barcode"), kPackBarcode},
            {f, QStringLiteral("remove tried pack"), kRemoveTriedPack},
            {f, QStringLiteral("insert confirmed pack"), kInsertConfirmedPack},
            {f, QStringLiteral("keep id used"), kKeepIdUsed}};
}

std::vector<CommandRow> PackCommands() {
    return {{.number = 12, .name = "GETNEWPACK", .rules = {Prefix("GETNEWPACK_")}, .tag = "GETNEWPACK",
             .handler = &GetNewPack}};
}

}  // namespace zldr
