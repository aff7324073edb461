/*
 * Rebuilds, from the SQLite statements in use now, the texts they replaced, and reports statements
 * that depart from the proven forms. Both walks start from HandlerStatements() and compare by
 * exact substring, so even a changed space makes a different form. HistoryChanges() takes a term
 * out, or swaps the date range for the old comparison; FormProblems() checks the same constants
 * from the other side and covers the SQL Server texts too. A change to a family's filter therefore
 * needs the same change in the constants here.
 */
#include "support/history_texts.h"

#include "db/name_index.h"
#include "db/named_params.h"
#include "handlers/install.h"

#include <QHash>
#include <QRegularExpression>

namespace zldr::test {

// A status starting with 'Н' sorts at or after 'Н' and before 'О', so 'НОВЫЙ' falls in the first
// range and 'новый' in the second. SQLite sorts blobs after all text, so the x'' term keeps
// statuses stored as blobs. The outer brackets hold the "or" terms together once " and " follows.
const QString kStatusRange =
    QStringLiteral("(h.STATUS >= 'Н' and h.STATUS < 'О' or h.STATUS >= 'н' and h.STATUS < 'о' or h.STATUS >= x'')");
// Year first, so text order is time order and a half-open range can stand for one second: from
// 2024-05-01 10:00:07 up to, but not including, 10:00:08. It takes two parameters.
const QString kLineDateRange =
    QStringLiteral("strftime('%Y-%m-%d %H:%M:%S', l.DATE) >= ? and strftime('%Y-%m-%d %H:%M:%S', l.DATE) < ?");
// Day first and compared for equality: one parameter where the range takes two, so the two texts
// need different bindings.
const QString kLineDateKeyText = QStringLiteral("strftime('%d.%m.%Y %H:%M:%S', l.DATE) = ?");

namespace {

const QString kStatusFilter = QStringLiteral("upper(h.STATUS) in ('НОВЫЙ', 'НАДОРАБОТКУ')");
const QString kNameFilter = QStringLiteral("where upper(g.NAME) like ? ");
const QString kCaseInsensitive = QStringLiteral(", case-insensitive columns");
const QString kNameIndexed = QStringLiteral(", name index");

// The candidates of the name index as proven: the goods whose entry holds every run, the
// pending ones, and every goods item while a trigger is missing.
QString nameCandidates() {
    // With two of the three triggers present, 2 < 3 holds, x has one row and the cross join yields
    // all of GOODS; with all three, x is empty and the last branch adds nothing. The trailing
    // space matters, since callers append "and " directly.
    return QStringLiteral(
               "g.IDN in (select n.IDN from %1 n where n.ID in (select rowid from %2 where %2 match ?) "
               "union all select s.IDN from %3 s "
               "union all select a.IDN from (select 1 as NONE where (select count(*) from sqlite_master "
               "where type = 'trigger' and tbl_name = 'GOODS' and name in ('%4', '%5', '%6')) < 3) x cross join GOODS a) ")
        .arg(QLatin1String(db::kNameIndexKeys), QLatin1String(db::kNameIndexTable), QLatin1String(db::kNameIndexPending),
             QLatin1String(db::kNameIndexTriggers[0]), QLatin1String(db::kNameIndexTriggers[1]),
             QLatin1String(db::kNameIndexTriggers[2]));
}

QString positional(const QString& text) { return db::ToPositional(text).text; }

QString describe(const db::CatalogueEntry& e) { return e.family + QStringLiteral(" / ") + e.name; }

// The line date key of a SQL Server text before: the text of its second.
const QRegularExpression& lineDateKeyMs() {
    static const QRegularExpression re(QStringLiteral(R"(CONVERT\(varchar\(10\), l\.DATE, 104\))"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

// A string literal with a character beyond ASCII not written N'...'.
bool hasNarrowCyrillic(const QString& text) {
    // Steps over each quoted part as a whole, so a quote inside a literal isn't taken for the
    // start of another. An unchanged index from SkipQuoted() means nothing quoted starts here.
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype after = db::SkipQuoted(text, i);
        if (after == i) {
            ++i;
            continue;
        }
        if (text[i] == u'\'') {
            const QStringView literal = QStringView(text).mid(i, after - i);
            // The prefix is the character before the quote: N'НОВЫЙ' passes, 'НОВЫЙ' is reported.
            // A literal at index 0 can have no prefix.
            const bool wide = i > 0 && (text[i - 1] == u'N' || text[i - 1] == u'n');
            if (!wide && std::any_of(literal.begin(), literal.end(), [](QChar c) { return c.unicode() > 0x7f; })) return true;
        }
        i = after;
    }
    return false;
}

}  // namespace

QString CaseInsensitiveForSqlServer(const QString& text) {
    // The captured alias is put back by \1, so upper(h.TYPE) = becomes h.TYPE = and the same rule
    // serves l.TYPE.
    static const QRegularExpression type(QStringLiteral(R"(upper\(([hl])\.TYPE\) = )"));
    QString out = text;
    out.replace(QStringLiteral("upper(h.STATUS) in ("), QStringLiteral("h.STATUS in ("));
    out.replace(type, QStringLiteral("\\1.TYPE = "));
    return out;
}

std::vector<HistoryChange> HistoryChanges() {
    std::vector<HistoryChange> changes;
    const QString statusTerm = kStatusRange + QStringLiteral(" and ");
    const QString candidates = nameCandidates() + QStringLiteral("and ");
    for (const db::CatalogueEntry& e : HandlerStatements()) {
        // A statement holding several forms gives one entry for each, with just that form undone
        // in its text before.
        if (!e.sql.sqlite) continue;
        const QString now = positional(*e.sql.sqlite);
        // Taken only when every status filter has the range in front: with two filters and one
        // range the counts are 2 and 1, and FormProblems() reports the statement instead. The text
        // is copied because remove() edits in place.
        if (const qsizetype n = now.count(statusTerm + kStatusFilter); n > 0 && n == now.count(kStatusFilter))
            changes.push_back({e.family, e.name, HistoryForm::Status, now, QString(now).remove(statusTerm)});
        if (now.count(candidates) == 1)
            changes.push_back({e.family, e.name, HistoryForm::Name, now, QString(now).remove(candidates)});
        if (now.count(kLineDateRange) == 1)
            changes.push_back({e.family, e.name, HistoryForm::LineDate, now, QString(now).replace(kLineDateRange, kLineDateKeyText)});
    }
    return changes;
}

QStringList FormProblems() {
    QStringList problems;
    // Must outlive byName, which keeps pointers into this list.
    const db::StatementList all = HandlerStatements();
    QHash<QString, const db::CatalogueEntry*> byName;
    for (const db::CatalogueEntry& e : all) byName.insert(e.family + u'\n' + e.name, &e);
    auto twin = [&](const db::CatalogueEntry& e, const QString& suffix) -> const db::CatalogueEntry* {
        return byName.value(e.family + u'\n' + e.name + suffix, nullptr);
    };
    static const QRegularExpression upperFilterMs(QStringLiteral(R"(upper\(h\.STATUS\) in|upper\([hl]\.TYPE\) = )"));
    for (const db::CatalogueEntry& e : all) {
        const QString what = describe(e) + QStringLiteral(": ");
        if (e.sql.sqlite) {
            const QString lite = positional(*e.sql.sqlite);
            // Unequal counts mean at least one filter stands without its range.
            if (lite.count(kStatusFilter) != lite.count(kStatusRange + QStringLiteral(" and ") + kStatusFilter))
                problems << what + QStringLiteral("a status filter without the range term in front of it");
            if (lite.contains(kLineDateKeyText) || lite.contains(QStringLiteral("strftime('%d.%m.%Y %H:%M:%S', l.DATE)")))
                problems << what + QStringLiteral("a line date matched as key text");
            if (lite.contains(kNameFilter) && !e.name.endsWith(kNameIndexed)) {
                const db::CatalogueEntry* indexed = twin(e, kNameIndexed);
                // The twin must be this very text with the candidates put between "where" and the
                // pattern filter; any other difference between the two statements is reported as
                // well.
                if (!indexed || !indexed->sql.sqlite ||
                    *indexed->sql.sqlite != QString(*e.sql.sqlite).replace(kNameFilter, QStringLiteral("where ") + nameCandidates() +
                                                                                            QStringLiteral("and upper(g.NAME) like ? ")))
                    problems << what + QStringLiteral("a name search without its twin on the name index in the proven form");
            }
        }
        const QString& ms = e.sql.mssql;
        if (ms.isEmpty()) continue;
        if (lineDateKeyMs().match(ms).hasMatch()) problems << what + QStringLiteral("SQL Server matches a line date as text");
        // Compared with a Cyrillic literal that is not N'...', a status stays unmatched where the
        // database's default collation has no Cyrillic code page.
        if (ms.contains(QLatin1String("h.STATUS in")) && hasNarrowCyrillic(ms))
            problems << what + QStringLiteral("SQL Server compares statuses with a Cyrillic literal not written N'...'");
        if (e.name.endsWith(kCaseInsensitive)) {
            const db::CatalogueEntry* upper = byName.value(e.family + u'\n' + e.name.chopped(kCaseInsensitive.size()), nullptr);
            // Equal texts would mean that no UPPER() was taken off, so the twin would serve no
            // purpose. A SQLite text is refused as well: this variant exists for SQL Server alone.
            if (!upper) problems << what + QStringLiteral("no upper-cased twin");
            else if (ms != CaseInsensitiveForSqlServer(upper->sql.mssql) || ms == upper->sql.mssql || e.sql.sqlite)
                problems << what + QStringLiteral("not the upper-cased twin with UPPER() taken off its columns");
        } else if (upperFilterMs.match(ms).hasMatch() && !twin(e, kCaseInsensitive)) {
            problems << what + QStringLiteral("an upper-cased filter without a twin for case-insensitive columns");
        }
        // A line of a long upload found by the key's second as a range reads the document's
        // other lines (the serial numbers' index ends in DATE and is served by it).
        if (e.family == QLatin1String("completion upload") && !ms.contains(QLatin1String("DOC_LINE_SN")) &&
            ms.contains(QLatin1String("DATE >= :DATE")))
            problems << what + QStringLiteral("SQL Server finds a line by the key's second as a range");
    }
    return problems;
}

}  // namespace zldr::test
