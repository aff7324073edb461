/*
 * Handles a terminal's request to set a document's status, and lists the SQL and the command entry
 * that go with it. The requested status picks a stamp group, that is, the name, time and user
 * columns to fill, and the group in turn picks a prepared header update. The handler parses the
 * request, reads the header inside a transaction, and refuses if another device holds the
 * document. Otherwise it writes the update. Each path commits before it answers.
 */
#include "handlers/confirmation.h"

#include "handlers/document_common.h"
#include "handlers/document_status.h"
#include "handlers/interface_variant.h"
#include "protocol/exchange_context.h"

#include <algorithm>
#include <array>
#include <vector>

namespace zldr {

namespace {

// Any status not tested here, an empty one included, falls through to the cancel group. The result
// refers to the shared group object, whose address later identifies it.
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

// Every group stampFor can return must be listed here, because updateSql finds a group by its
// address in this list.
const std::vector<const StampGroup*> kGroups{&kStampWork, &kStampComplete, &kStampRework, &kStampAssembl,
                                             &kStampCancelWork};

// The header update of each stamp group, without and with the error columns.
const db::NamedSql& updateSql(const StampGroup& stamp, bool errorColumns) {
    // Built once, on the first call, in the order of kGroups; slot 0 of each pair leaves out the
    // error columns, slot 1 has them.
    static const std::vector<std::array<db::NamedSql, 2>> all = [] {
        std::vector<std::array<db::NamedSql, 2>> v;
        for (const StampGroup* g : kGroups)
            v.push_back({HeaderUpdateSql(columnsOf(*g), false), HeaderUpdateSql(columnsOf(*g), true)});
        return v;
    }();
    // The position in kGroups is also the index into the list above: kStampRework gives 2. A group
    // absent from kGroups would give 5, past the end.
    const auto at = std::find(kGroups.begin(), kGroups.end(), &stamp) - kGroups.begin();
    return all[std::size_t(at)][errorColumns ? 1 : 0];
}

const QString kNoDocument =
    QStringLiteral("<BLOCK_SETDOCOKSTATUS></BLOCK_SETDOCOKSTATUS><NAME_SETDOCOKSTATUS></NAME_SETDOCOKSTATUS>");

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
    // A transaction may already be open at this point; it is then joined, and the commits below
    // end it too.
    if (!c.inTransaction()) c.begin();
    const std::optional<HeaderRow> row = ReadHeader(ctx, key);
    if (!row) {
        c.commit();
        ctx.writeAndLog(kNoDocument);
        return;
    }
    const QString& current = row->status;
    // A complete or rework document may be taken over by any device; in other states only the
    // device in the header may change it.
    if (current != kStatusComplete && current != kStatusRework && row->device != device) {
        const QString holder =
            current == kStatusAssembly && !row->nameAssembl.isEmpty() ? row->nameAssembl : row->name;
        c.commit();
        ctx.writeAndLog(QStringLiteral("<BLOCK_SETDOCOKSTATUS>") + current +
                        QStringLiteral("</BLOCK_SETDOCOKSTATUS><NAME_SETDOCOKSTATUS>") + holder +
                        QStringLiteral(" на ТСД с ИД ") + row->device + QStringLiteral("</NAME_SETDOCOKSTATUS>"));
        return;
    }
    db::NamedStatement q(c, updateSql(stamp, DocumentErrorColumnsInUse(ctx)));
    q.set(QLatin1String(stamp.name), nameValue)
        .set(QLatin1String(stamp.time), timeValue)
        .set(QLatin1String(stamp.user), userValue)
        .set(u"IDDEV", TextOrNull(device))
        .set(u"STATUS", SqlValue::text(requested));
    BindKey(q, key);
    ctx.execute(q.bind());
    c.commit();
    // Sent only after the commit, so the terminal is not told of success before the change is
    // stored.
    ctx.writeAndLog(QStringLiteral("<COMMIT_SETDOCOKSTATUS>"));
}

}  // namespace

db::StatementList ConfirmationStatements() {
    const QString f = QStringLiteral("confirmation");
    db::StatementList all;
    // Two entries per group, ten in all, taken from the same cached statements the handler runs.
    for (const StampGroup* g : kGroups) {
        const QString name = QStringLiteral("update: ") + QString::fromLatin1(g->name);
        all.push_back({f, name, updateSql(*g, false).named()});
        all.push_back({f, name + QStringLiteral(", error columns"), updateSql(*g, true).named()});
    }
    return all;
}

std::vector<CommandRow> ConfirmationCommands() {
    return {{.number = 13, .name = "SETDOCOKSTATUS", .rules = {Prefix("SETDOCOKSTATUS")}, .tag = "SETDOCOKSTATUS",
             .handler = &SetDocOkStatus}};
}

}  // namespace zldr
