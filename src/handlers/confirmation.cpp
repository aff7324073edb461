#include "handlers/confirmation.h"

#include "handlers/document_common.h"
#include "handlers/document_status.h"
#include "handlers/interface_variant.h"
#include "protocol/exchange_context.h"

#include <vector>

namespace zldr {

namespace {

const StampGroup& stampFor(const QString& status) {
    if (status == kStatusInWork) return kStampWork;
    if (status == kStatusComplete) return kStampComplete;
    if (status == kStatusRework) return kStampRework;
    if (status == kStatusAssembly) return kStampAssembl;
    return kStampCancelWork;
}

QStringList columnsOf(const StampGroup& g) {
    return {QString::fromLatin1(g.name), QString::fromLatin1(g.time), QString::fromLatin1(g.user),
            QStringLiteral("IDDEV"), QStringLiteral("STATUS")};
}

const QString kNoDocument =
    QStringLiteral("<BLOCK_SETDOCOKSTATUS></BLOCK_SETDOCOKSTATUS><NAME_SETDOCOKSTATUS></NAME_SETDOCOKSTATUS>");

}  // namespace

void SetDocOkStatus(ExchangeContext& ctx) {
    static const Tag status("STATUS"), iddev("IDDEV");
    const QString& line = ctx.requestLine;
    const DocumentKey key = ReadDocumentKey(line);
    const QString requested = status.in(line);
    const QString device = iddev.in(line);
    const StampGroup& stamp = stampFor(requested);
    // Every value first, so that a time that does not parse fails before anything is written.
    const Tag name(stamp.name), time(stamp.time), user(stamp.user);
    const SqlValue nameValue = TextOrNull(name.in(line));
    const SqlValue timeValue = DateOrNull(time.in(line));
    const QString userText = user.in(line);
    const SqlValue userValue = &stamp == &kStampWork ? SqlValue::text(userText) : TextOrNull(userText);

    TryRegisterDevice(ctx, device);
    db::Connection& c = ctx.database();
    if (!c.inTransaction()) c.begin();
    const std::optional<HeaderRow> row = ReadHeader(ctx, key);
    if (!row) {
        c.commit();
        ctx.writeAndLog(kNoDocument);
        return;
    }
    const QString& current = row->status;
    if (current != kStatusComplete && current != kStatusRework && row->device != device) {
        const QString holder =
            current == kStatusAssembly && !row->nameAssembl.isEmpty() ? row->nameAssembl : row->name;
        c.commit();
        ctx.writeAndLog(QStringLiteral("<BLOCK_SETDOCOKSTATUS>") + current +
                        QStringLiteral("</BLOCK_SETDOCOKSTATUS><NAME_SETDOCOKSTATUS>") + holder +
                        QStringLiteral(" на ТСД с ИД ") + row->device + QStringLiteral("</NAME_SETDOCOKSTATUS>"));
        return;
    }
    db::Statement q(c);
    q.setText(HeaderUpdateSql(columnsOf(stamp), DocumentErrorColumnsInUse(ctx)));
    nameValue.bindTo(q);
    timeValue.bindTo(q);
    userValue.bindTo(q);
    TextOrNull(device).bindTo(q);
    q.addText(requested);
    BindKey(q, key);
    ctx.execute(q);
    c.commit();
    ctx.writeAndLog(QStringLiteral("<COMMIT_SETDOCOKSTATUS>"));
}

db::StatementList ConfirmationStatements() {
    const QString f = QStringLiteral("confirmation");
    db::StatementList all;
    for (const StampGroup* g : {&kStampWork, &kStampComplete, &kStampRework, &kStampAssembl, &kStampCancelWork}) {
        const QString name = QStringLiteral("update: ") + QString::fromLatin1(g->name);
        all.push_back({f, name, HeaderUpdateSql(columnsOf(*g), false)});
        all.push_back({f, name + QStringLiteral(", error columns"), HeaderUpdateSql(columnsOf(*g), true)});
    }
    return all;
}

}  // namespace zldr
