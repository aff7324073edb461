#include "support/history_texts.h"

#include "db/named_params.h"
#include "handlers/install.h"
#include "schema/groups_indexes.h"

#include <QRegularExpression>

namespace zldr::test {

namespace {

const QString kStatusFilter = QStringLiteral("upper(h.STATUS) in ('НОВЫЙ', 'НАДОРАБОТКУ')");

// Every text that upper-cases to НОВЫЙ or НАДОРАБОТКУ, and more; see the header.
const QString kStatusRange =
    QStringLiteral("(h.STATUS >= 'Н' and h.STATUS < 'О' or h.STATUS >= 'н' and h.STATUS < 'о' or h.STATUS >= x'')");

const QRegularExpression& statusFilterMs() {
    static const QRegularExpression re(QStringLiteral(R"(upper\(h\.STATUS\) in \(N?'НОВЫЙ', N?'НАДОРАБОТКУ'\))"));
    return re;
}
const QRegularExpression& typeFilterMs() {
    static const QRegularExpression re(QStringLiteral(R"(upper\(([hl])\.TYPE\) = )"));
    return re;
}
const QRegularExpression& lineDateKeyMs() {
    static const QRegularExpression re(
        QStringLiteral(R"(CONVERT\(varchar\(10\), l\.DATE, 104\) \+ ' ' \+ CONVERT\(varchar\(8\), l\.DATE, 8\) = \?)"));
    return re;
}

const QString kNameFilter = QStringLiteral("where upper(g.NAME) like ? ");

// The guard stands first in a cross join, which keeps its place in the loops: with the
// triggers there it yields no row and GOODS is not read at all.
QString nameCandidates() {
    using namespace zldr::schema;
    return QStringLiteral(
               "g.IDN in (select n.IDN from %1 n where n.ID in (select rowid from %2 where %2 match ?) "
               "union all select s.IDN from %3 s "
               "union all select a.IDN from (select 1 as NONE where (select count(*) from sqlite_master "
               "where type = 'trigger' and tbl_name = 'GOODS' and name in ('%4', '%5', '%6')) < 3) x cross join GOODS a) ")
        .arg(QLatin1String(kNameIndexKeys), QLatin1String(kNameIndexTable), QLatin1String(kNameIndexPending),
             QLatin1String(kNameIndexTriggers[0]), QLatin1String(kNameIndexTriggers[1]), QLatin1String(kNameIndexTriggers[2]));
}

const QString kLineExistsMs =
    QStringLiteral("select LINENUM from dbo.DOC_LINE where TYPE = ? and DATE >= ? and DATE < ? and NUMBER = ? and LINENUM = ?");

// The exact date and the rest of its second, each a seek of the key.
const QString kLineExistsByWholeKeyMs = QStringLiteral(
    "select l.LINENUM from (select ? as T, ? as D0, ? as D1, ? as N, ? as L) k cross apply ("
    "select LINENUM from dbo.DOC_LINE where TYPE = k.T and DATE = k.D0 and NUMBER = k.N and LINENUM = k.L "
    "union all "
    "select LINENUM from dbo.DOC_LINE where TYPE = k.T and DATE > k.D0 and DATE < k.D1 and NUMBER = k.N and LINENUM = k.L) l");

}  // namespace

const db::Sql kColumnCollations{QStringLiteral(
    "SELECT OBJECT_NAME(c.object_id) AS TABLE_NAME, c.name AS COLUMN_NAME, c.collation_name AS COLLATION_NAME, "
    "CAST(COLLATIONPROPERTY(c.collation_name, 'ComparisonStyle') AS int) AS COMPARISON_STYLE "
    "FROM sys.columns c "
    "WHERE (c.object_id = OBJECT_ID(N'dbo.DOC_HEADER') AND c.name IN (N'STATUS', N'TYPE')) "
    "OR (c.object_id = OBJECT_ID(N'dbo.DOC_LINE') AND c.name = N'TYPE')")};

QString StatusFilterForSqlite(const QString& text) {
    QString out = text;
    return out.replace(kStatusFilter, kStatusRange + QStringLiteral(" and ") + kStatusFilter);
}

QString CaseInsensitiveForSqlServer(const QString& text) {
    QString out = text;
    out.replace(statusFilterMs(), QStringLiteral("h.STATUS in (N'НОВЫЙ', N'НАДОРАБОТКУ')"));
    out.replace(typeFilterMs(), QStringLiteral("\\1.TYPE = "));
    out.replace(lineDateKeyMs(), QStringLiteral("l.DATE >= ? and l.DATE < ?"));
    return out;
}

QString NameSearchForSqlite(const QString& text) {
    QString out = text;
    return out.replace(kNameFilter, QStringLiteral("where ") + nameCandidates() + QStringLiteral("and upper(g.NAME) like ? "));
}

QString NameIndexQuery(const QString& pattern) {
    QStringList phrases;
    QString run;
    auto flush = [&] {
        // Characters, not UTF-16 units: the trigrams are of code points.
        if (run.toUcs4().size() >= 3) phrases << u'"' + QString(run).replace(u'"', QStringLiteral("\"\"")) + u'"';
        run.clear();
    };
    for (const QChar c : pattern) {
        if (c == u'%' || c == u'_')
            flush();
        else
            run += c;
    }
    flush();
    return phrases.join(QStringLiteral(" AND "));
}

std::vector<HistoryChange> HistoryChanges() {
    std::vector<HistoryChange> changes;
    for (db::CatalogueEntry e : HandlerStatements()) {
        // The texts as the engines get them: named parameters written '?'.
        e.sql.mssql = db::ToPositional(e.sql.mssql).text;
        if (e.sql.sqlite) e.sql.sqlite = db::ToPositional(*e.sql.sqlite).text;
        HistoryChange c{e.family, e.name, e.sql, db::Sql{QString(), std::nullopt}};
        if (e.sql.mssql == kLineExistsMs) {
            c.after.mssql = kLineExistsByWholeKeyMs;
            c.anyCollation = true;
        } else if (const QString ms = CaseInsensitiveForSqlServer(e.sql.mssql); ms != e.sql.mssql) {
            c.after.mssql = ms;
        }
        if (e.sql.sqlite) {
            if (const QString lite = StatusFilterForSqlite(*e.sql.sqlite); lite != *e.sql.sqlite) c.after.sqlite = lite;
            if (const QString lite = NameSearchForSqlite(*e.sql.sqlite); lite != *e.sql.sqlite) {
                c.after.sqlite = lite;
                c.matchParameter = true;
            }
        }
        c.secondRange = lineDateKeyMs().match(e.sql.mssql).hasMatch();
        if (!c.after.mssql.isEmpty() || c.after.sqlite) changes.push_back(std::move(c));
    }
    return changes;
}

db::StatementList HistoryStatements() {
    const QString f = QStringLiteral("history");
    db::StatementList list{{f, QStringLiteral("collations of the filtered columns"), kColumnCollations}};
    for (const HistoryChange& c : HistoryChanges()) {
        const QString name = c.family + QStringLiteral(" / ") + c.name;
        if (!c.after.mssql.isEmpty()) list.push_back({f, name + QStringLiteral(", SQL Server"), db::Sql{c.after.mssql}});
        if (c.after.sqlite) list.push_back({f, name + QStringLiteral(", SQLite"), db::Sql{QString(), c.after.sqlite}});
    }
    return list;
}

}  // namespace zldr::test
