#include "handlers/packs.h"

#include "db/dialect.h"
#include "handlers/document_common.h"
#include "protocol/exchange_context.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace zldr {

namespace {

// The id is that of this exchange's own insert, taken in the same batch, never the
// table's latest one.
const QString kInsertColumns =
    QStringLiteral("(TYPE, DATE, NUMBER, NAME, NUM, IDDEV, IDN_GOODS, DATE_INS) values (?, ?, ?, ?, ?, ?, ?, ");
const db::Sql kInsertPack = db::twin(
    QStringLiteral("insert into dbo.DOC_PACK ") + kInsertColumns + QStringLiteral("getdate());\r") +
        db::dialect::selectLastIdentity(db::Engine::Mssql),
    QStringLiteral("insert into DOC_PACK ") + kInsertColumns + QStringLiteral("datetime('now', 'localtime'));\n") +
        db::dialect::selectLastIdentity(db::Engine::Sqlite));

const db::Sql kPackBarcode = Both("update dbo.DOC_PACK set BARCODE = ? where IDN = ?");

// SQL Server never hands an identity out twice, rolled back or not; SQLite takes a rolled
// back id again for the next row. A terminal may have printed the label of a pack it did not
// confirm, so on SQLite the id stays used up.
const db::Sql kKeepIdUsed = db::Sql{
    QString(), QStringLiteral("update sqlite_sequence set seq = ? where name = 'DOC_PACK' and seq < ?;\n"
                              "insert into sqlite_sequence (name, seq) select 'DOC_PACK', ? "
                              "where not exists (select 1 from sqlite_sequence where name = 'DOC_PACK')")};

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
            throw std::runtime_error(("'" + prefix + "' is not a valid integer value").toStdString());
        // Positions counted from 1: the even ones weigh 3.
        sum += (c - u'0') * (i % 2 == 1 ? 3 : 1);
    }
    return digits + QString::number((10 - sum % 10) % 10);
}

void GetNewPack(ExchangeContext& ctx) {
    static const Tag num("NUM"), personal("PERSONAL"), goods("IDN_GOODS"), iddev("IDDEV"), prf("PRF");
    const QString& line = ctx.requestLine;
    const DocumentKey key = ReadDocumentKey(line);
    const qint64 packNumber = RequiredInt(num.in(line));
    const QString device = iddev.in(line);

    auto packId = std::make_shared<qint64>(0);
    ctx.setFailureHook({{}, [&ctx, packId](const QString&) {
                            if (*packId > 0) keepIdUsed(ctx, *packId);
                        }});

    TryRegisterDevice(ctx, device);
    db::Connection& c = ctx.database();
    if (!c.inTransaction()) c.begin();
    db::Statement insert(c);
    insert.setText(kInsertPack);
    insert.addText(key.type);
    insert.addDateTime(key.date);
    insert.addText(key.number);
    insert.addText(personal.in(line));
    insert.addInt(packNumber);
    TextOrNull(device).bindTo(insert);
    TextOrNull(goods.in(line)).bindTo(insert);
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

    ctx.write(QStringLiteral("<COMMIT_GETNEWPACK>") + QString::number(id) + QStringLiteral("</COMMIT_GETNEWPACK><BARCODE>") +
              barcode + QStringLiteral("</BARCODE>"));
    const QString answer = ctx.read();
    if (!c.inTransaction()) return;
    if (answer.startsWith(QLatin1String("DOC_PACK"))) {
        c.commit();
        return;
    }
    c.rollback();  // the pack goes; its id is not given again
    keepIdUsed(ctx, id);
}

db::StatementList PackStatements() {
    const QString f = QStringLiteral("packs");
    return {{f, QStringLiteral("insert pack"), kInsertPack},
            {f, QStringLiteral("pack barcode"), kPackBarcode},
            {f, QStringLiteral("keep id used"), kKeepIdUsed}};
}

}  // namespace zldr
