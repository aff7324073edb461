#pragma once
// The real server on the embedded database it built itself, for the catalogue commands:
// one server per test suite, its catalogue tables emptied before each test and filled by
// the test through a connection of its own.

#include "db/database.h"
#include "support/server_fixture.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace zldr::test {

class CatalogueServer : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Runs statements separated by ";" on the server's database (foreign keys off, so a
    // test can write its rows in any order and make cycles).
    void sql(const QString& statements);
    // The values of the first row of a query as text, NULL as "NULL"; empty without a row.
    QStringList firstRow(const QString& select);
    // Sets columns of the settings row, e.g. "wardef = 1, iface = 777".
    void settings(const QString& assignments);

    QStringList exchange(const QString& command, const QStringList& requests = {});

    // Reading column of the table gives expression (over the table's own row) instead,
    // until the object is destroyed: the table is renamed and a view takes its name.
    class ReplacedColumn {
    public:
        ReplacedColumn(CatalogueServer& test, const QString& table, const QString& column, const QString& expression);
        ~ReplacedColumn();

    private:
        CatalogueServer& test_;
        QString table_;
    };

    // Reading column of the table fails (an integer overflow of the engine) for the rows
    // that condition picks.
    class FailingColumn : public ReplacedColumn {
    public:
        FailingColumn(CatalogueServer& test, const QString& table, const QString& column, const QString& condition)
            : ReplacedColumn(test, table, column,
                             QStringLiteral("case when %1 then abs(-9223372036854775807 - 1) else %2 end").arg(condition, column)) {}
    };

    static std::unique_ptr<ServerProcess> server_;
    static bool started_;
    std::unique_ptr<db::Connection> db_;
};

// A reply line in short: goods records as "goods IDN units=N", bundle rows as "P1 IDN",
// "P2 IDN", "P3 BARCODE", document headers as "doc NUMBER" (with their WARENT flags),
// document lines as "line NUMBER/LINENUM", failure lines without their text; all other
// lines as they are.
QString Brief(const QString& line);
QStringList Briefs(const QStringList& lines);

}  // namespace zldr::test
