// Which texts the dry run lets through as plain queries, and how texts are split into
// their statements: literals, quoted names and comments hide the words inside them.

#include "db/sql.h"
#include "schema/read_only_sql.h"

#include "support/schema_support.h"

#include <gtest/gtest.h>

using namespace zldr;

// A text is judged as a whole: a leading select is not enough once INTO, FOR UPDATE or a second
// statement follows, and the second statement counts even when only a carriage return precedes it.
// One trailing semicolon is allowed, while a text without a statement is refused.
TEST(ReadOnlySql, OnlyPlainQueriesPass) {
    const struct {
        const char* text;
        bool query;
    } cases[] = {
        {"select idn from dbo.WAREHOUSE where idn = '-1'", true},
        {"  SELECT COUNT(*) AS PRESENT FROM sys.indexes WHERE name = N'IX_DOC_HEADER_STATUS'", true},
        {"with t as (select 1 as a) select a from t", true},
        {"select count(*) from pragma_table_info(?) where lower(name) = lower(?);", true},
        // The writing words inside literals, quoted names and comments are no words.
        {"select [UPDATE], \"DROP\" from T where x = 'insert into t' -- delete\n", true},
        {"select a /* exec sp_x */ from t", true},
        // Anything that writes, calls, declares or runs a transaction.
        {"insert into dbo.GOODS (IDN) values ('1')", false},
        {"with t as (select 1 as a) insert into u select a from t", false},
        {"select * into dbo.COPY from dbo.GOODS", false},
        {"select 1; drop table GOODS", false},
        {"select 1\rdrop table GOODS", false},
        {"BEGIN TRANSACTION;\rinsert into dbo.GOODS(IDN) values('x')\rROLLBACK TRANSACTION;", false},
        {"exec sp_describe_first_result_set N'select 1'", false},
        {"select dbo.f(1); exec x", false},
        {"PRAGMA journal_mode=DELETE", false},
        {"update GOODS set NAME = 'x'", false},
        {"select 1 for update", false},
        {"", false},
        {"-- only a comment", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(schema::IsReadOnlyQuery(QString::fromUtf8(c.text)), c.query) << c.text;
}

// Separators are dropped, pieces are trimmed and blank ones vanish, but a comment stays with its
// statement. In the third text the semicolons in [a;b] and after -- do not split. The newline ends
// the comment, so the next semicolon does, and the blank before the one after it yields no piece.
TEST(ReadOnlySql, StatementsSplitAtTheSemicolonsBetweenThem) {
    const struct {
        const char* text;
        QStringList pieces;
    } cases[] = {
        {"insert into T values (?, ';');\nSELECT last_insert_rowid() AS IDN", {"insert into T values (?, ';')", "SELECT last_insert_rowid() AS IDN"}},
        {"select 1;", {"select 1"}},
        {"select [a;b] from t -- x; y\n; ; select 2", {"select [a;b] from t -- x; y", "select 2"}},
        {"  ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(schema::SplitStatements(QString::fromUtf8(c.text)), c.pieces) << c.text;
}

// Numbers start at 1 and follow the order of appearance. Of the six question marks here, those in
// '?', in [d?] and in the comment stay as they are, which leaves @p1 to @p3.
TEST(ReadOnlySql, PlaceholdersAreNamedOutsideLiteralsOnly) {
    const QString text = QStringLiteral("select a from t where b = ? and c <> '?' and [d?] = ? -- ?\n and e = ?");
    EXPECT_EQ(db::NamePlaceholders(text),
              QStringLiteral("select a from t where b = @p1 and c <> '?' and [d?] = @p2 -- ?\n and e = @p3"));
    // Counting skips the same places as naming, so the count equals the last number given.
    EXPECT_EQ(db::CountPlaceholders(text), 3);
    EXPECT_EQ(db::NamePlaceholders(QStringLiteral("select 1")), QStringLiteral("select 1"));
}

// Runs of blanks shrink to one, and a closing " ..." shows that text was cut. The limit includes
// that marker: with 12, the eight characters of "select a" and the four of the marker fill it.
TEST(ReadOnlySql, FirstLineNamesAStatementShortly) {
    EXPECT_EQ(schema::FirstLine(QStringLiteral("  select a,\r  b from t")), QStringLiteral("select a, ..."));
    EXPECT_EQ(schema::FirstLine(QStringLiteral("select   a  from t")), QStringLiteral("select a from t"));
    EXPECT_EQ(schema::FirstLine(QStringLiteral("select abcdefghij from t"), 12), QStringLiteral("select a ..."));
}
