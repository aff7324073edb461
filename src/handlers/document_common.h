#pragma once
// What the terminal and document families share: the document key and its match, values
// of request lines turned into typed parameters, and the registration of an unknown
// terminal.

#include "db/database.h"
#include "db/named_params.h"
#include "db/sql.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <optional>
#include <vector>

namespace zldr {

class ExchangeContext;

// TYPE, DATE and NUMBER of a document. DATE matches to the second.
struct DocumentKey {
    QString type;
    QDateTime date;
    QString number;

    // "dd.mm.yyyy hh:nn:ss"
    QString dateText() const;
};

// The key condition on TYPE, DATE and NUMBER, with the named parameters :TYPE, :DATE,
// :DATE_END and :NUMBER (BindKey). SQL Server takes the second [date, date + 1 s), which is
// what comparing the stored value written as "dd.mm.yyyy hh:nn:ss" means and still lets
// the key's index find the document. The embedded engine stores whole seconds, so there
// DATE is matched by equality, and the key's index serves every column after it too (a
// document's lines are found directly, not by scanning the document); the upper bound
// only keeps the parameters of the two engines alike.
QString KeyCondition(const db::Dialect& d);
// The four values of the key condition.
void BindKey(db::NamedStatement& statement, const DocumentKey& key);
// The key's columns of an insert: :TYPE, :DATE and :NUMBER.
void BindKeyColumns(db::NamedStatement& statement, const DocumentKey& key);

// The key of a request line; a DATE that does not parse is an error.
[[nodiscard]] DocumentKey ReadDocumentKey(const QString& line);

using db::SqlValue;

// Request values by their rules. Each throws an Error of kind TerminalInput naming the
// value when it is not of its kind; "empty" means absent or empty.
[[nodiscard]] SqlValue TextOrNull(const QString& value);                          // empty: NULL
[[nodiscard]] SqlValue IntOr(const QString& value, qint64 whenEmpty);             // integer
[[nodiscard]] SqlValue IntOrNull(const QString& value);                           // integer, empty: NULL
[[nodiscard]] SqlValue DecimalOr(const QString& value, double whenEmpty);         // "12.5" or "12,5"
[[nodiscard]] SqlValue DecimalOrNull(const QString& value);
[[nodiscard]] SqlValue DateOrNull(const QString& value, bool nullWord = false);   // nullWord: "null" is NULL too
[[nodiscard]] SqlValue RequiredDate(const QString& value);                        // empty is an error
[[nodiscard]] qint64 RequiredInt(const QString& value);

// The text between the first open tag and the first close tag of a line, as TagValue
// reads it, with the tags built once.
class Tag {
public:
    explicit Tag(const char* name);
    QString in(QStringView line) const;

private:
    QString open_, close_;
};

// What the status checks read of a document header; NULLs read as empty text.
struct HeaderRow {
    QString status, name, device, nameAssembl, nameCancelWork, nameCompl, nameOkWork;
};

// The header of the key. On SQL Server the row stays locked for update until the
// transaction ends; on SQLite the caller's write transaction holds the database.
[[nodiscard]] std::optional<HeaderRow> ReadHeader(ExchangeContext& ctx, const DocumentKey& key);

// The name, time and user columns that one work step stamps.
struct StampGroup {
    const char* name;
    const char* time;
    const char* user;
};
extern const StampGroup kStampWork, kStampCancelWork, kStampAssembl, kStampRework, kStampComplete;

// "update dbo.DOC_HEADER set C1 = :C1, ... where <key>": a parameter named after each
// column, then the key. DOCBARCODE keeps its stored value when given empty text.
// errorColumns: the error columns of interface variant 777 are cleared too.
db::NamedSql HeaderUpdateSql(const QStringList& columns, bool errorColumns);

// When the terminal's device id is not empty and has no DEV row: tries to add a row holding
// only the id in a transaction of its own, rolled back on failure (the table may require a
// prefix). A transaction begun here and not failed stays open for the caller.
void TryRegisterDevice(ExchangeContext& ctx, const QString& deviceId);

// ---- document types and statuses, and the collation of their columns

// Document types and statuses are compared upper-cased, since accounting may write
// "новый" or "Новый". A statement of headers or lines that filters on them has two SQL
// Server texts: one comparing UPPER(column), right under every collation, and one
// comparing the column itself, which its index serves, for a database whose columns
// compare without regard to case. Under such a collation x = y holds exactly when
// UPPER(x) = y does: both compare in the column's collation and UPPER() changes case
// only. The embedded database has one text.
struct CollationSql {
    db::Sql upperCased;    // both engines
    db::Sql plainColumns;  // SQL Server only
    // Both from one builder: plainColumns true for the SQL Server text of such a database.
    static CollationSql build(const std::function<QString(const db::Dialect&, bool plainColumns)>& text);
    // The text for a database whose document columns ignore case, or not.
    const db::Sql& pick(bool ignoreCase) const { return ignoreCase ? plainColumns : upperCased; }
};

// A date-time column within one second: the second and the next are bound (BindSecond).
// SQL Server compares the column, so its index seeks; the embedded database compares the
// column's value brought to "YYYY-MM-DD HH:MM:SS", as it has matched it by text before.
QString DateInSecond(const db::Dialect& d, const QString& column);
// Binds the second of value (its fractions dropped) and the next one.
void BindSecond(db::Statement& statement, const QDateTime& value);

// The waiting documents of the header alias h: status НОВЫЙ or НАДОРАБОТКУ in any case.
// On the embedded database a term that the index on STATUS serves goes in front of the
// upper-cased comparison: every text whose upper-cased form is one of the two starts
// with Н or н (no other character upper-cases to a text starting with Н), so it lies in
// ['Н', 'О') or ['н', 'о') in binary order; a BLOB, which upper() reads as text, lies at
// or above x''. An index on upper(STATUS) is no choice there: another program writing
// the file would keep it with SQLite's own upper(), which maps ASCII letters only.
QString WaitingStatusFilter(const db::Dialect& d, bool plainColumns);
// The column upper-cased, or as it is where plainColumns.
QString CaseFolded(const QString& column, bool plainColumns);

// One row of kColumnCollations: a filtered column and how its collation compares
// (COLLATIONPROPERTY's ComparisonStyle: bit 1 ignores case, binary collations give 0;
// nothing when the column has no collation).
struct ColumnCollation {
    QString table, column;
    std::optional<qint64> comparisonStyle;
};
// True when DOC_HEADER.STATUS, DOC_HEADER.TYPE and DOC_LINE.TYPE are all among the rows
// and each compares without regard to case.
[[nodiscard]] bool AllIgnoreCase(const std::vector<ColumnCollation>& rows);
// SQL Server: whether the database's document columns compare without regard to case,
// asked of the database once per connection (a reconnect asks again); false on the
// embedded database, whose texts do not depend on it.
[[nodiscard]] bool DocumentColumnsIgnoreCase(ExchangeContext& ctx);

// The statements used here, for the statement catalogue.
db::StatementList DocumentCommonStatements();

}  // namespace zldr
