#pragma once
// The statements of the command families whose texts an index serves where the texts
// before them read the whole history a shop has stored, each with the text it replaced, for
// the equivalence test (tests/integration/scale_equivalence_test.cpp) and bench/scale_texts.
// The families' statement lists are walked; each form below is recognised in the family's
// text exactly as it was proven, and the text before is that text without it. A family
// text that changes the proven form is reported (FormProblems), so it cannot keep a scan
// unnoticed or lose an answer.
//
// The forms, on the embedded database (the ones the test runs):
// - Status (poll, document and trade point downloads): a range term in front of
//   upper(h.STATUS) in ('НОВЫЙ', 'НАДОРАБОТКУ'), which IX_DOC_HEADER_STATUS serves; it
//   keeps every row the filter keeps (see WaitingStatusFilter, handlers/document_common.h;
//   the test checks the claim for every code point).
// - Name (the three name searches): g.IDN in (candidates of the name index) in front of
//   upper(g.NAME) like ?, one parameter more before the pattern (db::NameIndexQuery).
// - Line date (a document's lines, the goods bundle, the prices of a document): the line
//   date's second as a range of the normalised text, the second and the next bound, where
//   the text before compared strftime('%d.%m.%Y %H:%M:%S', l.DATE) with the key text.
// On SQL Server (checked by the statement catalogue and by FormProblems): the text for
// columns that compare without regard to case is the upper-cased one with UPPER() taken
// off the status and type columns; the lines' date is the range l.DATE >= ? and l.DATE < ?
// under any collation; the Cyrillic literals are N'' texts.

#include "db/sql.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace zldr::test {

enum class HistoryForm { Status, Name, LineDate };

struct HistoryChange {
    QString family, name;  // the statement in its family's list
    HistoryForm form;
    QString now;     // the family's SQLite text, as the engine gets it (named parameters as '?')
    QString before;  // the text it replaced
};

// Every SQLite statement of the command families that holds one of the forms.
std::vector<HistoryChange> HistoryChanges();

// What in the families' texts departs from the proven forms: a status, type, name or
// line-date filter left in a form that reads the history, or a form altered. Empty when
// every text is as proven.
QStringList FormProblems();

// The SQL Server text for columns that compare without regard to case, from the
// upper-cased one: UPPER() taken off the status and type columns of headers and lines.
QString CaseInsensitiveForSqlServer(const QString& sqlServerText);

// The proven terms, as the family texts must hold them.
extern const QString kStatusRange;      // in front of the SQLite status filter, with " and "
extern const QString kLineDateRange;    // SQLite: the line date within the bound second
extern const QString kLineDateKeyText;  // SQLite, before: the line date as the key text

}  // namespace zldr::test
