// The demo shop of --demo-data, served by the real server: every command family finds
// something to answer; a database in use or on SQL Server is refused and left untouched.

#include "support/document_fixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace zldr::test;

namespace {

// Drives the demo shop through two scenarios: one asks a running server for its data command by
// command, the other runs the binary again with --demo-data on homes where it must refuse. Replies
// arrive as lists of lines with the greeting at index 0, so the checks start at index 1 and read
// short replies through value(), which yields an empty string instead of crashing. Expected counts
// and names mirror the demo data and have to change together with it. Checks inside the loops do
// not stop the test and print their command, so a single run lists the commands that broke.
QString Field(const QString& line, const QString& name) {
    const QString open = u'<' + name + u'>';
    const qsizetype from = line.indexOf(open);
    // A visible marker keeps an absent field apart from one that is present but empty.
    if (from < 0) return QStringLiteral("<missing>");
    const qsizetype to = line.indexOf(QStringLiteral("</") + name + u'>', from);
    // For NM holding Shop at the start of a line, the opening tag is 4 characters, from is 0 and
    // to is 8, so 8 - 0 - 4 = 4 characters are taken from index 4.
    return line.mid(from + open.size(), to - from - open.size());
}

// A reply without lines counts as free of failures, so callers pair this with a check of the
// content.
bool HasFailureLine(const QStringList& reply) {
    for (const QString& l : reply)
        // "<END_X>" alone closes a block; with a text it is a failure.
        if ((l.startsWith(QStringLiteral("<END_")) && l.contains(QStringLiteral("</END_"))) ||
            l.startsWith(QStringLiteral("<ROLLBACK_")) ||
            l.startsWith(QStringLiteral("<ERR_")) || l.startsWith(QStringLiteral("<NOIDN_")))
            return true;
    return false;
}

}  // namespace

TEST(DemoData, EveryCommandFamilyHasSomethingToAnswer) {
    DocumentServer server(DemoShop());
    ASSERT_TRUE(server.start()) << server.log().toStdString();

    // The poll counts one prepared document of each kind the shop has and names the shop.
    const QStringList poll = server.exchange(QStringLiteral("GETNEWDOC_DEVPRF_357"), {QStringLiteral("<STATUSNULL>")});
    // Fatal, because the counters are read from the line after this one. The DEVPRF form of the
    // command is what puts the terminal's prefix behind the answer name.
    ASSERT_EQ(poll.value(1), QStringLiteral("GETNEWDOC_ТДАА")) << poll.join('\n').toStdString();
    for (const char* counter : {"COUNT_DOC_IN", "COUNT_DOC_OUT", "COUNT_DOC_ORDER", "COUNT_DOC_MOVE", "COUNT_DOC_REVAL",
                                "COUNT_DOC_INV", "COUNT_DOC_SPISANIE", "COUNT_DOC_VOZVRATENT"})
        EXPECT_EQ(Field(poll.value(2), counter), QStringLiteral("1")) << counter;
    EXPECT_EQ(Field(poll.value(2), QStringLiteral("NM")), QStringLiteral("ООО «Зельдар Маркет»"));

    // Catalogue and document downloads: the count line after the greeting.
    const struct {
        const char* command;
        int count;
    } downloads[] = {
        {"PERSONAL", 3},         {"GOODS_357", 12},         {"UNITS_1", 3},
        {"WAREHOUSE_1", 2},      {"ENT_357", 3},            {"GOODS_GROUP_1", 5},
        {"DOC_DSCRN_1", 4},      {"NEW_DOC_HEADER_IN_357", 1}, {"NEW_DOC_HEADER_OUT_357", 1},
        {"NEW_DOC_HEADER_ORDER_357", 1}, {"NEW_DOC_HEADER_MOVE_357", 1}, {"NEW_DOC_HEADER_REVAL_357", 1},
        {"NEW_DOC_HEADER_INV_357", 1},   {"NEW_DOC_HEADER_SPISANIE_357", 1}, {"NEW_DOC_HEADER_VOZVRATENT_357", 1},
    };
    for (const auto& d : downloads) {
        const QStringList reply = server.exchange(QString::fromUtf8(d.command));
        // The whole line is compared, so a count of 1 cannot pass for 12.
        EXPECT_EQ(reply.value(1), QStringLiteral("<COUNT>%1</COUNT>").arg(d.count)) << d.command;
        // The count line comes ahead of the records, so a failure further down the reply shows up
        // here and not in the check above.
        EXPECT_FALSE(HasFailureLine(reply)) << d.command << "\n" << reply.join('\n').toStdString();
    }

    // Lookups and queries with a request line: an answer past the ready line, no failure.
    const struct {
        const char* command;
        const char* request;
        const char* expected;  // a text some line of the reply holds
    } queries[] = {
        {"GOODS_LOAD_BARCODES_357", "<BARCODES>4601234000017</BARCODES>", "<NAME>Молоко 3,2% 1 л</NAME>"},
        {"GOODS_LOAD_ARTICUL_357", "<ARTICUL>TEH-001</ARTICUL>", "<NAME>Чайник электрический 1,7 л</NAME>"},
        {"GETNEWPRICEGOODS_357", "<IDN>1003</IDN>", "<IDN>1003</IDN>"},
        {"GETGOODS_LIFE_357",
         "<DD_LIFE>10</DD_LIFE><TTYPE>1</TTYPE><IDDEV>357</IDDEV><PERSONAL>P1</PERSONAL><IDN_WAREHOUSE>W1</IDN_WAREHOUSE>",
         "<COUNT>3</COUNT>"},
        {"GET_GOODS_LEFTOVER_357", "<IDN_WAREHOUSE>W1</IDN_WAREHOUSE><IDN_GOODS_GROUP></IDN_GOODS_GROUP><IND_ENT></IND_ENT>",
         "4601234000123"},
    };
    for (const auto& q : queries) {
        const QStringList reply = server.exchange(QString::fromUtf8(q.command), {QString::fromUtf8(q.request)});
        EXPECT_FALSE(HasFailureLine(reply)) << q.command << "\n" << reply.join('\n').toStdString();
        EXPECT_TRUE(reply.join('\n').contains(QString::fromUtf8(q.expected)))
            << q.command << " lacks " << q.expected << "\n" << reply.join('\n').toStdString();
    }
}

TEST(DemoData, RefusesADatabaseInUseOrOnSqlServerAndChangesNothing) {
    DocumentServer server(DemoShop());
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    // The edit serves as a marker: a second load that replaced the rows would still leave 12
    // goods, but the name would be back to its demo text.
    server.db().exec(QStringLiteral("update GOODS set NAME = 'changed' where IDN = '1001'"));

    const BinaryRun again = RunBinary({QStringLiteral("--home"), server.process().home(), QStringLiteral("--demo-data")});
    EXPECT_EQ(again.code, 1);
    EXPECT_TRUE(again.err.contains(QStringLiteral("already holds data"))) << again.err.toStdString();
    EXPECT_EQ(server.db().count(QStringLiteral("GOODS")), 12);
    EXPECT_EQ(server.db().value(QStringLiteral("select NAME from GOODS where IDN = '1001'")), QStringLiteral("changed"));

    // One row of any kind the shop would bring makes the database count as in use.
    QTemporaryDir terminalOnly;
    // The load into an empty home has to succeed first, so that the refusal below can be put down
    // to the rows left after the deletes.
    ASSERT_EQ(RunBinary({QStringLiteral("--home"), terminalOnly.path(), QStringLiteral("--demo-data")}).code, 0);
    {
        // The inner block ends this connection before the binary opens the same database.
        TestDatabase db(terminalOnly.path());
        // GOODS goes last, after the tables with details about goods. Tables not named here keep
        // their demo rows.
        db.exec(QStringLiteral("delete from DOC_LINE; delete from DOC_HEADER; delete from GOODS_SHELF_LIFE; "
                               "delete from GOODS_WAREHOUSE; delete from BARCODES_UNIT; delete from BARCODES; "
                               "delete from GOODS_ENT_RETURN; delete from GOODS"));
    }
    EXPECT_EQ(RunBinary({QStringLiteral("--home"), terminalOnly.path(), QStringLiteral("--demo-data")}).code, 1);

    QTemporaryDir mssql;
    // Opening a file for writing does not create its directory.
    QDir(mssql.path()).mkpath(QStringLiteral("INI"));
    QFile ini(mssql.path() + QStringLiteral("/INI/zldrserver.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[fmMain]\r\nDRIVER=MSSQL\r\nHOST=127.0.0.1\r\nDATABASE=TSD_DEPOT\r\n");
    // Closing flushes the settings to disk before the child process reads them.
    ini.close();
    const BinaryRun refused = RunBinary({QStringLiteral("--home"), mssql.path(), QStringLiteral("--demo-data")});
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("SQL Server"))) << refused.err.toStdString();
    // A refused run must also not leave a new database directory behind in the home.
    EXPECT_FALSE(QDir(mssql.path() + QStringLiteral("/DB")).exists());
}
