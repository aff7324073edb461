#include "schema/groups_indexes.h"

#include "db/sqlite_functions.h"
#include "schema/runner.h"

#include <chrono>
#include <memory>

namespace zldr::schema {

namespace {

struct IndexSpec {
    const char* table;
    const char* index;
    const char* columns;
    const char* embeddedColumns;  // nullptr: as columns
    bool sqlServer;               // false: the embedded database only
    const char* serves;           // the group's title
    const char* embeddedWhere = nullptr;  // the embedded database: a partial index of these rows
};

// What each index serves; the statements that read them are those of the command families.
const IndexSpec kIndexes[] = {
    {"GOODS_LIFE", "IX_GOODS_LIFE_GOODS", "IDN_GOODS", nullptr, true,
     "the markdown rules of one goods item (goods record, shelf-life list)"},
    // Equality columns first and DATE last: the document key's date is a one-second range on
    // SQL Server, and a range ends the part of an index that a seek can use.
    {"DOC_LINE_SN", "IX_DOC_LINE_SN_KEY", "TYPE, NUMBER, LINENUM, SN_GOODS, DATE", nullptr, true,
     "the serial number of a document line (completion upload)"},
    {"DOC_LINE_SN", "IX_DOC_LINE_SN_GOODS", "IDN_GOODS, SN_GOODS, DATE", nullptr, true,
     "the history of one serial number, in date order"},
    {"DOC_HEADER", "IX_DOC_HEADER_STATUS", "STATUS, TYPE", nullptr, true,
     "the waiting documents (poll, document and trade point downloads)"},
    // LIKE compares without regard to ASCII case, so only an index in NOCASE order serves a
    // barcode prefix. A database made before the BARCODES table got it gets it here.
    {"BARCODES", "IX_BARCODES_BARCODE_NOCASE", "BARCODE", "BARCODE COLLATE NOCASE", false, "barcode look-up by prefix"},
    // A document's lines by its number: the embedded database matches a line's type and date
    // through expressions, which no index of the key serves.
    {"DOC_LINE", "IX_DOC_LINE_NUMBER", "NUMBER", nullptr, false, "the lines of one document (document downloads)"},
    // The shelf-life list: a warehouse's dates as a range (on SQL Server for an accounting
    // function that compares them so); on the embedded database its dates as text, and
    // apart those of another form (db/sqlite_functions.h).
    {"GOODS_SHELF_LIFE", "IX_GOODS_SHELF_LIFE_DATE", "IDN_WAREHOUSE, LAST_DATE", nullptr, true,
     "the shelf lives of a warehouse by date (shelf-life list)"},
    {"GOODS_SHELF_LIFE", "IX_GOODS_SHELF_LIFE_OTHER_DATE", "IDN_WAREHOUSE", nullptr, false,
     "the shelf lives whose date is stored in another form (shelf-life list)", db::sqlite::kShelfLifeOtherDate},
};

QString groupId(const IndexSpec& s) { return QStringLiteral("ix_") + QLatin1String(s.index).mid(3); }

Group indexGroup(const IndexSpec& s) {
    const QString table = QLatin1String(s.table), index = QLatin1String(s.index);
    const QString liteColumns = QLatin1String(s.embeddedColumns ? s.embeddedColumns : s.columns);
    const QString step = QStringLiteral("ExecuteDB") + index;
    Sql hasTable = Sql{{}, QStringLiteral("select count(*) as PRESENT from sqlite_master where type = 'table' and name = '%1'").arg(table)};
    Sql hasIndex = Sql{{}, QStringLiteral("select count(*) as PRESENT from sqlite_master where type = 'index' and name = '%1'").arg(index)};
    const QString where = s.embeddedWhere ? QStringLiteral(" WHERE ") + QLatin1String(s.embeddedWhere) : QString();
    Sql create = Sql{{}, QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2(%3)%4;").arg(index, table, liteColumns, where)};
    if (s.sqlServer) {
        hasTable.mssql = QStringLiteral("SELECT CASE WHEN OBJECT_ID(N'dbo.%1', N'U') IS NULL THEN 0 ELSE 1 END AS PRESENT").arg(table);
        hasIndex.mssql = QStringLiteral("SELECT COUNT(*) AS PRESENT FROM sys.indexes WHERE object_id = OBJECT_ID(N'dbo.%1') AND name = N'%2'")
                             .arg(table, index);
        create.mssql = QStringLiteral("CREATE INDEX %1 ON dbo.%2(%3);").arg(index, table, QLatin1String(s.columns));
    }
    // A table that is not there yet (made in a later cycle) is waited for without a log line.
    GroupBuilder b = columnGroup(groupId(s), QStringLiteral("Index %1: %2").arg(index, QLatin1String(s.serves)));
    b.gate(step, {requireIfRow(hasTable, QStringLiteral("PRESENT"), 1)})
        .probe(step, Unit{require(hasIndex, QStringLiteral("PRESENT"), 1)})
        .step(step + QStringLiteral("_1"), create)
        .failure(step + QStringLiteral("_2"));
    if (!s.sqlServer) b.sqliteOnly();
    return b;
}

// ---- the name index of the embedded database

QString quotedList(std::initializer_list<const char*> names) {
    QStringList q;
    for (const char* n : names) q << u'\'' + QLatin1String(n) + u'\'';
    return q.join(QStringLiteral(", "));
}

// The goods of the batch being renewed: the first pending keys, the same set in every
// statement of the batch's transaction.
QString batch() {
    return QStringLiteral("SELECT IDN FROM GOODS_NAME_STALE ORDER BY IDN LIMIT %1").arg(kNameIndexBatch);
}

// A key once: written so that no conflict can arise, since a conflict clause of the
// statement that fires a trigger (INSERT OR ABORT ...) overrides one in the trigger.
QString pending(const char* row) {
    return QStringLiteral("INSERT INTO GOODS_NAME_STALE (IDN) SELECT %1.IDN WHERE NOT EXISTS "
                          "(SELECT 1 FROM GOODS_NAME_STALE s WHERE s.IDN = %1.IDN);")
        .arg(QLatin1String(row));
}

Group nameIndexGroup() {
    const Sql present = Sql{{}, QStringLiteral("select count(*) as PRESENT from sqlite_master where name in (%1)")
                                    .arg(quotedList({kNameIndexPending, kNameIndexKeys, kNameIndexTable, kNameIndexTriggers[0],
                                                     kNameIndexTriggers[1], kNameIndexTriggers[2]}))};
    // Every object is made only when missing; the goods are then all taken as pending, since
    // without the triggers any change may have gone unrecorded (GOODS made again by another
    // program loses them).
    const Unit make = {
        beginIfNone(),
        Sql{{}, QStringLiteral("CREATE TABLE IF NOT EXISTS GOODS_NAME_STALE (IDN varchar(36) NOT NULL "
                               "CONSTRAINT PK_GOODS_NAME_STALE PRIMARY KEY) WITHOUT ROWID;")},
        Sql{{}, QStringLiteral("CREATE TABLE IF NOT EXISTS GOODS_NAME (ID INTEGER PRIMARY KEY, IDN varchar(36) NOT NULL "
                               "CONSTRAINT U_GOODS_NAME UNIQUE);")},
        Sql{{}, QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS GOODS_NAME_FTS USING fts5(NAME, "
                               "tokenize = 'trigram case_sensitive 1');")},
        Sql{{}, QStringLiteral("CREATE TRIGGER IF NOT EXISTS TR_GOODS_NAME_i AFTER INSERT ON GOODS BEGIN ") + pending("new") +
                QStringLiteral(" END;")},
        Sql{{}, QStringLiteral("CREATE TRIGGER IF NOT EXISTS TR_GOODS_NAME_u AFTER UPDATE OF IDN, NAME ON GOODS BEGIN ") +
                pending("old") + u' ' + pending("new") + QStringLiteral(" END;")},
        Sql{{}, QStringLiteral("CREATE TRIGGER IF NOT EXISTS TR_GOODS_NAME_d AFTER DELETE ON GOODS BEGIN ") + pending("old") +
                QStringLiteral(" END;")},
        Sql{{}, QStringLiteral("INSERT INTO GOODS_NAME_STALE (IDN) SELECT g.IDN FROM GOODS g WHERE NOT EXISTS "
                               "(SELECT 1 FROM GOODS_NAME_STALE s WHERE s.IDN = g.IDN);")},
        commitIfOpen(),
    };
    // Asked again every cycle: the triggers go when another program makes GOODS anew.
    return columnGroup(QStringLiteral("ix_GOODS_NAME"), QStringLiteral("Name index of the goods"))
        .sqliteOnly()
        .selfClearing()
        .probe(QStringLiteral("ExecuteDBGOODS_NAME"), Unit{require(present, QStringLiteral("PRESENT"), 6)})
        .step(QStringLiteral("ExecuteDBGOODS_NAME_1"), make)
        .rollbackOnFailure(QStringLiteral("ExecuteDBGOODS_NAME_2"))
        .failure(QStringLiteral("ExecuteDBGOODS_NAME_2"));
}

Group nameRenewalGroup() {
    const QString probeStep = QStringLiteral("ExecuteDBGOODS_NAME_RENEW");
    const QString batchStep = QStringLiteral("ExecuteDBGOODS_NAME_RENEW_1");
    const QString failureStep = QStringLiteral("ExecuteDBGOODS_NAME_RENEW_2");
    const Unit nothingPending = {
        require(Sql{{}, QStringLiteral("select count(*) as PENDING from (select 1 from GOODS_NAME_STALE limit 1)")},
                QStringLiteral("PENDING"), 0)};
    const QString b = batch();
    // One batch: map keys for the goods that exist, their entries replaced by the current
    // names upper-cased by the server's upper(), keys of goods that are gone dropped, and the
    // batch no longer pending.
    const Unit renew = {
        beginIfNone(),
        Sql{{}, QStringLiteral("INSERT OR IGNORE INTO GOODS_NAME (IDN) SELECT g.IDN FROM GOODS g WHERE g.IDN IN (%1);").arg(b)},
        Sql{{}, QStringLiteral("DELETE FROM GOODS_NAME_FTS WHERE rowid IN (SELECT n.ID FROM GOODS_NAME n WHERE n.IDN IN (%1));").arg(b)},
        Sql{{}, QStringLiteral("INSERT INTO GOODS_NAME_FTS (rowid, NAME) SELECT n.ID, upper(g.NAME) FROM GOODS_NAME n "
                               "JOIN GOODS g ON g.IDN = n.IDN WHERE n.IDN IN (%1) AND g.NAME IS NOT NULL;")
                    .arg(b)},
        Sql{{}, QStringLiteral("DELETE FROM GOODS_NAME WHERE IDN IN (%1) AND NOT EXISTS "
                               "(SELECT 1 FROM GOODS g WHERE g.IDN = GOODS_NAME.IDN);")
                    .arg(b)},
        Sql{{}, QStringLiteral("DELETE FROM GOODS_NAME_STALE WHERE IDN IN (%1);").arg(b)},
        commitIfOpen(),
    };
    // Entries renewed leave their old ones behind in the index's segments until these are
    // merged; a bounded merge step, repeated while it finds work.
    const Sql merge = Sql{{}, QStringLiteral("INSERT INTO GOODS_NAME_FTS (GOODS_NAME_FTS, rank) VALUES ('merge', -500);")};
    const Sql changes = Sql{{}, QStringLiteral("select total_changes() as CHANGES")};
    const QString mergeStep = QStringLiteral("ExecuteDBGOODS_NAME_RENEW_3");
    // Batch after batch, each a short transaction of its own so that terminals' writes are
    // held up for one batch at most, until nothing is pending; then merging, until the
    // index is merged. Both stop when the cycle's time is spent and go on in the next.
    // Merging is due once a batch was renewed in this process run, until a merge step finds
    // nothing left; a database at rest is not written to. (One schedule, one worker thread.)
    auto mergeDue = std::make_shared<bool>(false);
    auto run = [=](GroupContext& ctx) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kNameIndexBudgetMs);
        auto timeLeft = [&] { return std::chrono::steady_clock::now() < deadline; };
        for (;;) {
            const UnitOutcome o = ctx.run(nothingPending);
            if (o.ok()) break;
            if (o.result == UnitOutcome::Result::Error) {
                ctx.logSchemaError(probeStep, o.message);
                return;
            }
            if (!ctx.runLogged(batchStep, renew)) {
                ctx.rollbackIfOpen(failureStep);
                return;
            }
            *mergeDue = true;
            if (!timeLeft()) return;
        }
        auto changed = [&] { return ctx.executor().lookup(*changes.sqlite).value(0, QStringLiteral("CHANGES"))->toLongLong(); };
        while (*mergeDue && timeLeft()) {
            const qint64 before = changed();
            if (!ctx.runLogged(mergeStep, {merge})) return;
            if (changed() - before < 2) *mergeDue = false;  // nothing was left to merge
        }
        ctx.setDone(true);
    };
    return columnGroup(QStringLiteral("ix_GOODS_NAME_RENEW"), QStringLiteral("Name index of the goods: renewal"))
        .sqliteOnly()
        .selfClearing()
        .probe(probeStep, nothingPending)
        .step(batchStep, renew)
        .rollbackOnFailure(failureStep)
        .uncounted(mergeStep, Unit{openClose(changes), merge})
        .failure(failureStep)
        .custom(run);
}

}  // namespace

std::vector<Group> IndexGroups() {
    std::vector<Group> all;
    for (const IndexSpec& s : kIndexes) all.push_back(indexGroup(s));
    all.push_back(nameIndexGroup());
    all.push_back(nameRenewalGroup());
    return all;
}

QStringList IndexGroupIds() {
    QStringList ids;
    for (const Group& g : IndexGroups()) ids << g.id;
    return ids;
}

}  // namespace zldr::schema
