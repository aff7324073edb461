// How the document statements learn whether a database's document columns compare
// without regard to case: the decision on the collations the database reports, and the
// per-connection memory of it, which a reconnect forgets.

#include "db/database.h"
#include "handlers/document_common.h"

#include "support/schema_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zldr;

namespace {

ColumnCollation col(const char* table, const char* column, std::optional<qint64> style) {
    return {QString::fromLatin1(table), QString::fromLatin1(column), style};
}

TEST(DocumentColumns, CaseInsensitiveOnlyWhenEveryFilteredColumnIgnoresCase) {
    // ComparisonStyle: Cyrillic_General_CI_AS 196609, _CI_AI 196611, _CS_AS 196608, _BIN2 0.
    const auto status = col("DOC_HEADER", "STATUS", 196609), type = col("DOC_HEADER", "TYPE", 196611),
               line = col("DOC_LINE", "TYPE", 196609);
    const struct {
        const char* what;
        std::vector<ColumnCollation> rows;
        bool ignoreCase;
    } cases[] = {
        {"all case-insensitive", {status, type, line}, true},
        {"names in any case", {col("doc_header", "status", 1), col("Doc_Header", "Type", 1), col("doc_line", "type", 1)}, true},
        {"one case-sensitive", {status, type, col("DOC_LINE", "TYPE", 196608)}, false},
        {"one binary", {col("DOC_HEADER", "STATUS", 0), type, line}, false},
        {"a column without collation", {status, col("DOC_HEADER", "TYPE", std::nullopt), line}, false},
        {"a column missing", {status, type}, false},
        {"a table missing", {status, type, col("DOC_LINES", "TYPE", 1)}, false},
        {"nothing reported", {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(AllIgnoreCase(c.rows), c.ignoreCase) << c.what;
}

TEST(DocumentColumns, WhatAConnectionLearntIsForgottenWhenItsSessionCloses) {
    QTemporaryDir dir;
    db::Connection c(zldr::test::sqliteFileInfo(dir.filePath(QStringLiteral("DB/test.sqlite"))));
    c.open();
    EXPECT_FALSE(c.facts().documentColumnsIgnoreCase.has_value());
    c.facts().documentColumnsIgnoreCase = true;
    c.open();  // already open: the same session
    EXPECT_EQ(c.facts().documentColumnsIgnoreCase, std::optional<bool>(true));
    c.close();
    EXPECT_FALSE(c.facts().documentColumnsIgnoreCase.has_value());
    c.open();
    EXPECT_FALSE(c.facts().documentColumnsIgnoreCase.has_value());
}

}  // namespace
