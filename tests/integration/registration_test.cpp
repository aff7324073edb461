// Terminal registration and staff log-in against the real server: device prefixes in
// their order and under a crowd, "<LOGIN_PERSONAL>" and "<LOGIN_CORRECT_DT>".

#include "handlers/device_prefix.h"
#include "support/document_fixture.h"
#include "support/schema_support.h"

#include <gtest/gtest.h>

#include <QSet>

#include <mutex>
#include <thread>

using namespace zldr;
using namespace zldr::test;

namespace {

// Base fixture for the registration tests. Each test gets a new fixture object, so prefixes are
// handed out from the beginning every time.
class Registration : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running against a server that did not start;
    // the log is printed to show why.
    void SetUp() override { ASSERT_TRUE(server.start()) << server.log().toStdString(); }

    QString prefixOf(const QString& device) {
        return server.db().value(QStringLiteral("select PRF from DEV where IDN = ?"), {device});
    }

    DocumentServer server;
};

TEST_F(Registration, PrefixesInAlphabetOrderOncePerTerminal) {
    // The prefix replaces the DEVPRF part and the terminal name in the echoed command. The first
    // terminal gets candidate 0, ТДАА.
    EXPECT_EQ(server.exchange("TESTCONNECTION_DEVPRF_T1"), QStringList({"ZELDAR", "TESTCONNECTION_ТДАА"}));
    // Another command with the DEVPRF form registers its terminal in the same way and draws from
    // the same sequence.
    EXPECT_EQ(server.exchange("GETNEWDOC_DEVPRF_T2", {"<STATUSNULL>"}).value(1), "GETNEWDOC_ТДАБ");
    // A terminal that has its prefix keeps it, without a write.
    EXPECT_EQ(server.exchange("testconnection_devprf_t1"), QStringList({"ZELDAR", "TESTCONNECTION_ТДАА"}));
    EXPECT_EQ(server.db().count("DEV"), 2);
    // Only the DEVPRF forms ask for one.
    EXPECT_EQ(server.exchange("TESTCONNECTION_T3"), QStringList({"ZELDAR", "TESTCONNECTION"}));
    // T3 was answered without being entered in DEV, so the count stays at 2.
    EXPECT_EQ(server.db().count("DEV"), 2);

    // The rest of the first letter's row taken: the second letter moves on after Ї.
    for (int i = 2; i < 36; ++i) AddDevice(server.db(), QStringLiteral("X%1").arg(i), PrefixCandidate(i));
    // Candidates count from 0 with 36 letters to a row: T1 and T2 hold 0 and 1, the loop fills 2
    // to 35, and 35 is the last of the row. The next one, 36, is ТДБА.
    EXPECT_EQ(PrefixCandidate(35), "ТДАЇ");
    EXPECT_EQ(server.exchange("TESTCONNECTION_DEVPRF_T4"), QStringList({"ZELDAR", "TESTCONNECTION_ТДБА"}));
}

TEST_F(Registration, RowWithoutPrefixGetsTheFirstFreeOneAndKeepsItsColumns) {
    AddDevice(server.db(), "T1", "ТДАА");
    // T2 is already known but its prefix is empty, which counts as having none. T1 holds ТДАА, so
    // the first free one is ТДАБ.
    AddDevice(server.db(), "T2", "", {{"MODEL", "MC3300"}});
    EXPECT_EQ(server.exchange("TESTCONNECTION_DEVPRF_T2"), QStringList({"ZELDAR", "TESTCONNECTION_ТДАБ"}));
    // The existing row is updated, not replaced: MODEL survives and the row count remains 2.
    EXPECT_EQ(server.db().rows("select PRF, MODEL from DEV where IDN = 'T2'"), QList<QStringList>({{"ТДАБ", "MC3300"}}));
    EXPECT_EQ(server.db().count("DEV"), 2);
}

TEST_F(Registration, FiftyTerminalsAtOnceGetDistinctPrefixes) {
    std::mutex m;
    QStringList answers;
    std::vector<std::thread> terminals;
    for (int i = 0; i < 50; ++i) {
        // The index is captured by value because the loop changes it while the threads run.
        terminals.emplace_back([&, i] {
            const QStringList reply = server.exchange(QStringLiteral("TESTCONNECTION_DEVPRF_T%1").arg(i));
            // The lock is taken after the exchange, covering just the shared list. Held earlier,
            // it would send the requests one by one and there would be no crowd to test.
            std::lock_guard lock(m);
            answers << reply.value(1);
        });
    }
    // Joining all threads first makes it safe to read the answers below without the lock.
    for (auto& t : terminals) t.join();
    QSet<QString> distinct;
    for (const QString& a : answers) {
        // TESTCONNECTION_ has 15 characters and a prefix 4, hence 19. A bare answer without a
        // prefix has 14 and would fail here.
        EXPECT_TRUE(a.startsWith("TESTCONNECTION_ТД") && a.size() == 19) << a.toStdString();
        distinct.insert(a);
    }
    EXPECT_EQ(distinct.size(), 50);
    EXPECT_EQ(server.db().count("DEV"), 50);
    // The stored prefixes are checked as well as the answers, since distinct replies alone would
    // not prove distinct rows.
    EXPECT_EQ(server.db().value("select count(distinct PRF) from DEV"), "50");
}

TEST_F(Registration, NoFreePrefixLeavesTheAnswerBareAndStoresNothing) {
    // One transaction around the 36 * 36 = 1296 inserts avoids a separate commit for each row.
    server.db().exec("begin");
    for (int i = 0; i < 36 * 36; ++i) AddDevice(server.db(), QStringLiteral("X%1").arg(i), PrefixCandidate(i));
    server.db().exec("commit");
    EXPECT_EQ(server.exchange("TESTCONNECTION_DEVPRF_T1"), QStringList({"ZELDAR", "TESTCONNECTION"}));
    // The refused terminal must leave no row behind, not even one with an empty prefix.
    EXPECT_EQ(server.db().count("DEV", "where IDN = 'T1'"), 0);
    EXPECT_TRUE(server.process().waitForLogLine("Нет свободного префикса ТСД для ИД T1")) << server.log().toStdString();
}

TEST_F(Registration, LoginPersonalOpensAndClosesAWorkPeriodWithoutReply) {
    // Longer than the server keeps: of these 600 characters 498 are stored, as the length check
    // below shows.
    const QString serial = QString(600, u's');
    const QString in = "<LOGIN_PERSONAL>" +
                       Tags({{"IMEMI", "dev1"}, {"INOUT", "1"}, {"SERIALNUM", serial}, {"MANUFACTURER", "зебра"},
                             {"MODEL", "mc3300"}, {"SOFT_VER", "в1.2"}, {"PERSONAL_CODE", "15"},
                             {"PERSONAL_NAME", "Иванов И."}}) +
                       "</LOGIN_PERSONAL>";
    // The greeting is the whole reply, so success can be seen only in the database.
    EXPECT_EQ(server.exchange(in), QStringList({"ZELDAR"}));
    // The command line comes upper-cased in ASCII; the three device fields in full.
    const QString columns = "select PRF, MANUFACTURER, MODEL, SOFT_VER, PERSONAL_CODE, PERSONAL_NAME, length(SERIALNUM), "
                            "DT_IN is not null, DT_OUT from DEV where IDN = 'DEV1'";
    // Logging in also registers the device and gives it a prefix. The manufacturer and version are
    // upper-cased including their Cyrillic letters, while the person's name keeps its lower case.
    // DT_OUT is null because the work period is open.
    EXPECT_EQ(server.db().rows(columns),
              QList<QStringList>({{"ТДАА", "ЗЕБРА", "MC3300", "В1.2", "15", "Иванов И.", "498", "1", "<null>"}}));

    // Without INOUT: the end of work, only DT_OUT changes.
    EXPECT_EQ(server.exchange("<LOGIN_PERSONAL><IMEMI>dev1</IMEMI></LOGIN_PERSONAL>"), QStringList({"ZELDAR"}));
    EXPECT_EQ(server.db().rows("select MODEL, PERSONAL_NAME, DT_OUT is not null from DEV where IDN = 'DEV1'"),
              QList<QStringList>({{"MC3300", "Иванов И.", "1"}}));

    // A staff code the column cannot take changes nothing and is logged.
    const QString bad = "<LOGIN_PERSONAL><IMEMI>dev1</IMEMI><INOUT>1</INOUT><MODEL>X</MODEL>"
                        "<PERSONAL_CODE>abc</PERSONAL_CODE></LOGIN_PERSONAL>";
    EXPECT_EQ(server.exchange(bad), QStringList({"ZELDAR"}));
    // The model X came in the same request as the bad staff code and is not stored either: the
    // update succeeds or fails as a whole.
    EXPECT_EQ(server.db().value("select MODEL from DEV where IDN = 'DEV1'"), "MC3300");
    // The log quotes ABC, not abc, because the command line was upper-cased before the code was
    // parsed.
    EXPECT_TRUE(server.log().contains("'ABC' is not a valid integer value")) << server.log().toStdString();
}

// Adds a small staff and warehouse tree. W1 and W2 lie under W0, W3 stands apart and must not
// appear in replies, and code 15 belongs to one person in PERSONAL and another in MERCHA.
class StaffCheck : public Registration {
protected:
    void SetUp() override {
        // Starts the server first; the inserts below go through its database.
        Registration::SetUp();
        TestDatabase& db = server.db();
        db.exec("insert into WAREHOUSE (IDN, IDN_PARENT, NM, CODE, CODE_ACSYS) values ('W0', null, 'Сеть', 10, null), "
                "('W1', 'W0', 'Магазин 1', 11, null), ('W2', 'W0', 'Магазин 2', 12, 'G2'), ('W3', null, 'Склад', 13, null)");
        db.exec("insert into PERSONAL (IDN, CODE, NAME) values ('P1', '15', 'Иванов')");
        db.exec("insert into PERSONAL_WAREHOUSE (IDN_PERSONAL, IDN_WAREHOUSE) values ('P1', 'W1')");
        db.exec("insert into MERCHA (IDN, CODE, NAME) values ('M1', '15', 'Петров')");
    }

    static QString request(const QString& when, const QString& staff, const QString& group) {
        return "<LOGIN_CORRECT_DT>" +
               Tags({{"IDDEV", "D1"}, {"OUTER_DT", when}, {"OUTER_ID", staff}, {"OUTER_ID_GROUP", group}}) +
               "</LOGIN_CORRECT_DT>";
    }

    // The three parts of the one reply line: clock field, staff records, warehouse records.
    struct Reply {
        QString clock;
        // Sets make the comparison independent of record order, but they also merge duplicates, so
        // a repeated record would go unnoticed.
        QSet<QString> staff, warehouses;
    };
    Reply ask(const QString& when, const QString& staff, const QString& group) {
        const QStringList lines = server.exchange(request(when, staff, group));
        EXPECT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
        const QString line = lines.value(1);
        // Cuts out the text between a block's tags and splits it at the separator tag. A missing
        // block and an empty one both give an empty set, because empty parts are skipped.
        auto block = [&](const QString& name) {
            const QString open = "<" + name + ">", close = "</" + name + ">";
            const qsizetype a = line.indexOf(open), b = line.indexOf(close);
            const QString inner = a >= 0 && b > a ? line.mid(a + open.size(), b - a - open.size()) : QString();
            QStringList parts = inner.split("<GET_LOGIN_CORRECT_DT>", Qt::SkipEmptyParts);
            return QSet<QString>(parts.begin(), parts.end());
        };
        return {line.left(line.indexOf("<PERSONAL>")), block("PERSONAL"), block("WAREHOUSE")};
    }
};

TEST_F(StaffCheck, ClockStaffAndWarehousesWithTheirParents) {
    const Reply r = ask("01.01.2001 10:00:00", "15", "G2");
    EXPECT_EQ(r.clock, "<OUTER_DT>0</OUTER_DT>");
    EXPECT_EQ(r.staff, QSet<QString>({"<IDN>P1</IDN><CODE>15</CODE><NAME>Иванов</NAME><IDN_WAREHOUSE>W1</IDN_WAREHOUSE>"
                                      "<NM_WAREHOUSE>Магазин 1</NM_WAREHOUSE>",
                                      "<IDN>M1</IDN><CODE>15</CODE><NAME>Петров</NAME><IDN_WAREHOUSE></IDN_WAREHOUSE>"
                                      "<NM_WAREHOUSE></NM_WAREHOUSE>"}));
    const QString tail = "<TTYPE>1</TTYPE>";
    // W1 is found through the staff member's link and W2 through its access code G2, both at level
    // 1. Their common parent W0 follows at level 2.
    EXPECT_EQ(r.warehouses,
              QSet<QString>({"<L>1</L><IDN>W1</IDN><IDN_PARENT>W0</IDN_PARENT><NM>Магазин 1</NM><CODE>11</CODE><CODE_ACSYS></CODE_ACSYS>" + tail,
                             "<L>1</L><IDN>W2</IDN><IDN_PARENT>W0</IDN_PARENT><NM>Магазин 2</NM><CODE>12</CODE><CODE_ACSYS>G2</CODE_ACSYS>" + tail,
                             "<L>2</L><IDN>W0</IDN><IDN_PARENT></IDN_PARENT><NM>Сеть</NM><CODE>10</CODE><CODE_ACSYS></CODE_ACSYS>" + tail}));
}

TEST_F(StaffCheck, UnknownStaffAndAClockAhead) {
    const Reply r = ask("01.01.2999 10:00:00", "99", "G2");
    EXPECT_EQ(r.clock, "<OUTER_DT>1</OUTER_DT>");
    EXPECT_TRUE(r.staff.isEmpty());
    EXPECT_EQ(r.warehouses.size(), 2);  // the group's warehouse and its parent
    // With no staff and no group nothing is found. The raw line is compared because a Reply could
    // not show that both empty blocks are really present.
    EXPECT_TRUE(server.exchange(request("01.01.2001 10:00:00", "99", "")).value(1).contains("<PERSONAL></PERSONAL><WAREHOUSE></WAREHOUSE>"));
}

TEST_F(StaffCheck, ATimeThatIsNoneIsAnErrorReply) {
    const QStringList lines = server.exchange(request("вчера", "15", ""));
    ASSERT_EQ(lines.size(), 2);
    // The error line replaces the whole answer, with no staff or warehouse blocks, and quotes the
    // time as received.
    EXPECT_EQ(lines[1], "<ERROR_LOGIN_CORRECT_DT>'вчера' is not a valid date and time</ERROR_LOGIN_CORRECT_DT>");
}

TEST_F(StaffCheck, ACycleInTheWarehouseTreeEnds) {
    // W0 now has W1 as its parent, closing a loop. Staff code 15 enters it at W1, so a climb
    // without a stop would never produce the reply.
    server.db().exec("update WAREHOUSE set IDN_PARENT = 'W1' where IDN = 'W0'");
    const QStringList lines = server.exchange(request("01.01.2001 10:00:00", "15", ""));
    ASSERT_EQ(lines.size(), 2);
    // Just the beginning is checked, leaving open how often the looped warehouses are listed.
    EXPECT_TRUE(lines[1].startsWith("<OUTER_DT>0</OUTER_DT><PERSONAL>")) << lines[1].left(200).toStdString();
}

}  // namespace
