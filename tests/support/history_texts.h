#pragma once
// Statement texts whose cost does not grow with the history a shop has stored, each with
// the same answers as the text the command families run today, written as rewrites of
// those texts: the families' statement lists are walked and every statement holding one
// of the filters below gets its new form. Until the families take the new forms, these
// are checked here: by the statement catalogue (sqlfluff for SQL Server, prepared against
// a database of the real schedule for SQLite) and, on SQLite, answer for answer against
// today's texts (tests/integration/scale_equivalence_test.cpp).
//
// The filters and their new forms:
// - Status filter, upper(h.STATUS) in ('НОВЫЙ', 'НАДОРАБОТКУ') (poll, document and trade
//   point downloads).
//   SQLite: a term the index IX_DOC_HEADER_STATUS serves goes in front of it. It keeps every
//   row the filter keeps: a text whose upper-cased form is one of the two starts with the
//   code point Н or н (no other character upper-cases to a text starting with Н; the test
//   checks every code point), so it lies in ['Н', 'О') or ['н', 'о') in BINARY order; a
//   BLOB, which upper() reads as text, lies at or above x''. An expression index on
//   upper(STATUS) is no choice: another program that writes DOC_HEADER maintains it with
//   SQLite's own upper(), which maps only ASCII letters, and the index then answers wrongly.
//   SQL Server, when the columns compare without regard to case (detected from the
//   database, see kColumnCollations): h.STATUS in (N'НОВЫЙ', N'НАДОРАБОТКУ'), and the
//   type filter upper(h.TYPE) = ? as h.TYPE = ?. Under such a collation x = y holds exactly
//   when upper(x) = y does (both compare in the column's collation, and upper() changes
//   case only), so the answers are the same; the index then seeks. The literals are N''
//   texts: the poll's are not today, which on a database whose default collation has no
//   Cyrillic code page turns them into '??????' and counts nothing.
// - A document's lines by type, date key and number (document downloads, the goods
//   bundle, the prices of a document), SQL Server: the date key
//   CONVERT(...104) + ' ' + CONVERT(...8) = ? as the second l.DATE >= ? and l.DATE < ?
//   (the key text names one second; the conversion drops the fractions), and upper(l.TYPE)
//   = ? as l.TYPE = ? under a case-insensitive collation; the key of DOC_LINE then seeks.
//   One parameter more: the second and the next. SQLite keeps its text; IX_DOC_LINE_NUMBER
//   serves its l.NUMBER = ?.
// - The name search (SQLite): g.IDN in (candidates) before upper(g.NAME) like ?, one
//   parameter more (NameIndexQuery) in front of the pattern. Candidates are the goods whose
//   name index entry holds every literal run of the pattern, the goods whose entry is not
//   renewed yet, and, should the triggers that record changes be missing, every goods item
//   (a guard that costs nothing while they are there).
//   A run of the pattern is a substring of upper(NAME) wherever the pattern matches (LIKE
//   compares ASCII letters without regard to case, but neither side holds a lower-case
//   ASCII letter: no character upper-cases to one), and the trigram index finds every entry
//   holding a run of three or more characters. The filter itself stays, so the answers are
//   the same. A pattern without such a run keeps today's text.
// - The completion upload's line look-up, SQL Server: the one-second range of the key
//   splits into the exact date, which the whole key of DOC_LINE seeks, and the rest of that
//   second, an empty range in practice; the parameters stay as they are.

#include "db/sql.h"

#include <QString>

#include <vector>

namespace zldr::test {

struct HistoryChange {
    QString family, name;  // the statement in its family's list
    db::Sql before;        // today's texts
    // The new texts: mssql for columns that compare without regard to case (empty: the
    // SQL Server text stays); sqlite (nothing: the SQLite text stays).
    db::Sql after;
    bool matchParameter = false;  // the SQLite form takes the name index query before the pattern
    bool secondRange = false;     // the SQL Server form takes the second and the next for the date key
    bool anyCollation = false;    // the SQL Server form holds for every collation
};

// Every statement of the command families that one of the rewrites changes.
std::vector<HistoryChange> HistoryChanges();

// The new texts, and the collation look-up, for the statement catalogue.
db::StatementList HistoryStatements();

// SQL Server, once per connection: the collations of the columns the status, type and line
// filters read. The case-insensitive forms apply when all three rows are there and each
// COMPARISON_STYLE has bit 1 (IgnoreCase) set; binary collations give 0.
extern const db::Sql kColumnCollations;

// The FTS5 query of the name index for a LIKE pattern ("%" + upper-cased name + "%"): the
// literal runs of three or more characters as phrases joined by AND; empty when there is
// none (the search then keeps today's text).
QString NameIndexQuery(const QString& pattern);

// The rewrites themselves, on one text.
QString StatusFilterForSqlite(const QString& sqliteText);
QString CaseInsensitiveForSqlServer(const QString& sqlServerText);
QString NameSearchForSqlite(const QString& sqliteText);

}  // namespace zldr::test
