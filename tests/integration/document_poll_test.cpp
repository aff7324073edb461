// The terminal's poll against the real server: its forms, the counters with their warehouse
// and trade point limits, the settings record, the layout block and the error paths.

#include "support/document_fixture.h"
#include "support/schema_support.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace zldr::test;

namespace {

// Checks the record a terminal receives from its poll, with a real server whose database the tests
// fill directly. On the usual path a test writes rows, sends a GETNEWDOC command with its closing
// line, and has the record split into names and values for comparison. The list below is the
// reference for the field order; its first fourteen names are the counters, which lets tests
// compare those by position. Two tests at the end start their own server because they need a
// particular state before the first poll: the price caption of variant 777, and a database that
// cannot be reached.
const QStringList kFields{
    "COUNT_DOC_IN", "COUNT_DOC_OUT", "COUNT_DOC_ORDER", "COUNT_DOC_MOVE", "COUNT_DOC_REVAL", "COUNT_DOC_INV",
    "COUNT_DOC_SPISANIE", "COUNT_DOC_AVLBGOODS", "COUNT_DOC_VOZGOTPROD", "COUNT_DOC_NAKOFEMAN", "COUNT_DOC_VOZVRATWAR",
    "COUNT_DOC_VOZVRATENT", "COUNT_DOC_PRIYOMWAR", "COUNT_DOC_PRIYOMENT", "SETTING_BAR", "LOGIN_QR", "SYSDATE",
    "RISK_RULE1", "RISK_RULE2", "IFACE", "FTPSET", "FTPUSE", "FTPIP", "FTPPORT", "FTPLOGIN", "FTPPASSWD", "FTPDIR",
    "PRNSET", "PRNUSE", "PRNMDL", "PRNSD", "PRNECC", "PRFX", "PART1", "LENPART1_INT", "LENPART1_FRACT", "PART2",
    "LENPART2_INT", "LENPART2_FRACT", "ZERO_PART", "PRFUSE", "V_PART", "PIN", "VER", "VER_TEST", "IDN_ENT", "DOCOUTNDS",
    "NM", "SNM", "EDRPOUINN", "CODE", "ADDRESS", "NM_BANK", "MFO_BANK", "SETL_ACC_BANK", "ADDRESSIN", "ADDRESSOUT",
    "DOCOUT", "USEUNITS", "WARDEF", "TYPE_DEV", "IDN_WAREHOUSE", "BEGIN_SHELF_LIFE", "CODE_WAREHOUSE", "NM_WAREHOUSE",
    "IDN_PARENT_WAREHOUSE", "TTYPE_WAREHOUSE"};

// The fields of a record line, in order.
struct Record {
    // Kept apart from the map because a map sorts its keys and merges repeated ones, which would
    // hide a wrong order or a field sent twice.
    QStringList names;
    QMap<QString, QString> values;
};

// Splits a record line and at the same time checks that it consists of fields and nothing else.
// The checks do not stop the test, so the caller still gets whatever was found.
Record parse(const QString& line) {
    // The back reference makes a field end at the closing tag of its own name, and the lazy group
    // lets an empty field match with an empty value.
    static const QRegularExpression field(QStringLiteral("<([A-Z_0-9]+)>(.*?)</\\1>"));
    Record r;
    qsizetype end = 0;
    for (auto it = field.globalMatch(line); it.hasNext();) {
        const auto m = it.next();
        // A global match silently skips what it cannot match, so the fields have to touch: if the
        // first one covers positions 0 to 7, end is 8 and the next must start at 8.
        EXPECT_EQ(m.capturedStart(), end) << "text between fields in " << line.toStdString();
        end = m.capturedEnd();
        r.names << m.captured(1);
        r.values.insert(m.captured(1), m.captured(2));
    }
    // Catches text after the last field. An empty line passes with no names, which the comparison
    // with the reference list then reports.
    EXPECT_EQ(end, line.size()) << line.toStdString();
    return r;
}

class DocumentPoll : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body. The terminal row is needed because a
    // poll from an unknown terminal gets a record of empty fields.
    void SetUp() override {
        ASSERT_TRUE(server.start()) << server.log().toStdString();
        AddDevice(server.db(), "357", "ТДАА");
    }

    // The settings record of a plain poll.
    Record poll(const QString& command = "GETNEWDOC_357") {
        // The poll can carry a document step in this line; STATUSNULL says there is none, so the
        // reply ends after the greeting, the answer name and the record.
        const QStringList lines = server.exchange(command, {"<STATUSNULL>"});
        EXPECT_EQ(lines.size(), 3) << lines.join('\n').toStdString();
        EXPECT_EQ(lines.value(1), "GETNEWDOC");
        return parse(lines.value(2));
    }

    QStringList counters(const Record& r) {
        QStringList values;
        // Values are looked up by name, so a shifted record does not shift the counters; a name
        // that did not come gives an empty string.
        for (const QString& name : kFields.mid(0, 14)) values << r.values.value(name);
        return values;
    }

    // gtest builds a new fixture for each test, so a process-wide switch taken by one server does
    // not reach the next test.
    DocumentServer server;
};

TEST_F(DocumentPoll, SettingsRecordInFieldOrderWithItsDefaults) {
    // The organisation comes first, since the settings row then points to it by E1 and the name
    // fields of the record are taken from there.
    server.db().exec("insert into ENT (IDN, CODE, NM, SNM, EDRPOUINN, NM_BANK) values ('E1', 7, 'ООО Ромашка', 'Ромашка', '123', 'Банк')");
    server.db().exec("update SETTING set IDN_ENT = 'E1', FTPPASSWD = 'secret', PIN = '1234', PRFX = '21' where IDN = 1");
    const Record r = poll();
    EXPECT_EQ(r.names, kFields);
    // Mixes values set above with fields left alone, so it covers defaults too, such as 300 and
    // 1000 for the two risk rules.
    const QMap<QString, QString> expected{
        {"SETTING_BAR", "1"}, {"LOGIN_QR", "0"}, {"RISK_RULE1", "300"}, {"RISK_RULE2", "1000"}, {"IFACE", "0"},
        {"ZERO_PART", "1"}, {"PRFUSE", "0"}, {"V_PART", "0"}, {"DOCOUTNDS", "0"}, {"ADDRESSIN", "0"},
        {"ADDRESSOUT", "0"}, {"DOCOUT", "0"}, {"USEUNITS", "0"}, {"WARDEF", "0"}, {"TYPE_DEV", ""},
        {"IDN_WAREHOUSE", ""}, {"NM", "ООО Ромашка"}, {"SNM", "Ромашка"}, {"CODE", "7"}, {"NM_BANK", "Банк"},
        {"FTPPASSWD", "secret"}, {"PIN", "1234"}, {"PRFX", "21"}, {"IDN_ENT", "E1"}, {"COUNT_DOC_VOZGOTPROD", "0"}};
    for (auto it = expected.begin(); it != expected.end(); ++it)
        EXPECT_EQ(r.values.value(it.key()), it.value()) << it.key().toStdString();
    // The server's clock cannot be predicted, so the shape is checked and not the value.
    EXPECT_TRUE(QRegularExpression("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d$").match(r.values.value("SYSDATE")).hasMatch());
    // The record carries the terminals' FTP password: it is not logged.
    EXPECT_FALSE(server.log().contains("secret"));
}

TEST_F(DocumentPoll, WithoutTerminalRowEveryFieldIsEmpty) {
    // Neither form has a terminal row behind it: 999 is not in the table and the second command
    // carries no id. The record keeps its full list of names, and even the counters come empty
    // instead of 0.
    for (const QString& command : {QString("GETNEWDOC_999"), QString("GETNEWDOC")}) {
        const Record r = poll(command);
        EXPECT_EQ(r.names, kFields) << command.toStdString();
        for (const QString& name : kFields) EXPECT_EQ(r.values.value(name), "") << name.toStdString();
    }
}

TEST_F(DocumentPoll, CountersOfWaitingDocumentsByKind) {
    const QString d = "05.03.2024 14:07:09";
    int n = 0;
    // The running number keeps documents of the same type and date apart.
    auto add = [&](const QString& type, const QString& status, int times = 1) {
        for (int i = 0; i < times; ++i) AddDocument(server.db(), type, d, QString::number(++n), status);
    };
    // Of the four receipts, the two new ones and the one sent back for rework count; the one in
    // work does not, which gives 3.
    add("ПРИХОД", "НОВЫЙ", 2);
    add("ПРИХОД", "надоработку");  // the stored status is compared upper-cased
    add("ПРИХОД", "ВРАБОТЕ");
    add("Расход", "НОВЫЙ");        // and the type too
    add("ЗАКАЗ", "ЗАВЕРШЕН");
    // Three of this kind and four of the next, so the move counter shows which kind was counted: 3
    // by default, 4 once the interface variant is 777.
    add("ПЕРЕМЕЩЕНИЕ", "НОВЫЙ", 3);
    add("ПЕРЕБРОСКА", "НОВЫЙ", 4);
    add("ПЕРЕОЦЕНКА", "НОВЫЙ");
    add("ИНВЕНТАРИЗАЦИЯ", "НАДОРАБОТКУ");
    add("СПИСАНИЕ", "НОВЫЙ");
    add("НАЛИЧИЕЦЕНТОВ", "НОВЫЙ");
    add("ВОЗВРАТСКЛАД", "НОВЫЙ");
    add("ВОЗВРАТПОСТАВЩИК", "НОВЫЙ", 2);
    add("ПРИЕМСКЛ", "НОВЫЙ");
    add("ПРИЕМПСВ", "НОВЫЙ", 5);
    // The zero in third place is the completed order, which no longer waits. The ninth and tenth
    // counters are zero because no document of their kinds was added.
    EXPECT_EQ(counters(poll()), QStringList({"3", "1", "0", "3", "1", "1", "1", "1", "0", "0", "1", "2", "1", "5"}));
    // The move counter reads the interface variant afresh; the price caption, a process-wide
    // switch taken at the first poll, does not come.
    server.db().exec("update SETTING set iface = 777");
    const Record r = poll();
    EXPECT_EQ(r.values.value("COUNT_DOC_MOVE"), "4");
    EXPECT_EQ(r.names, kFields);
}

TEST_F(DocumentPoll, WarehouseModeLimitsTheCountersAndFillsTheTerminalsWarehouse) {
    TestDatabase& db = server.db();
    // W1 has a parent and W2 has none, and their shelf life values differ, so the record shows
    // which warehouse row was used.
    db.exec("insert into WAREHOUSE (IDN, IDN_PARENT, NM, CODE, BEGIN_SHELF_LIFE) values ('W0', null, 'Сеть', 1, 90), "
            "('W1', 'W0', 'Магазин', 2, 180), ('W2', null, 'Другой', 3, 30)");
    db.exec("update SETTING set wardef = 1");
    db.exec("update DEV set IDN_WAREHOUSE = 'W1', TYPE_DEV = 1 where IDN = '357'");
    const QString d = "05.03.2024 14:07:09";
    // A receipt belongs to its incoming warehouse: this one counts for W1, the next one does not
    // although W1 is its outgoing side.
    AddDocument(db, "ПРИХОД", d, "1", "НОВЫЙ", {{"WAREHOUSE_IN", "W1"}});
    AddDocument(db, "ПРИХОД", d, "2", "НОВЫЙ", {{"WAREHOUSE_IN", "W2"}, {"WAREHOUSE_OUT", "W1"}});
    AddDocument(db, "РАСХОД", d, "3", "НОВЫЙ", {{"WAREHOUSE_OUT", "W1"}});
    AddDocument(db, "ПЕРЕМЕЩЕНИЕ", d, "4", "НОВЫЙ", {{"WAREHOUSE_OUT", "W1"}, {"WAREHOUSE_IN", "W2"}});
    AddDocument(db, "ПЕРЕМЕЩЕНИЕ", d, "5", "НОВЫЙ", {{"WAREHOUSE_OUT", "W2"}, {"WAREHOUSE_IN", "W1"}});
    AddDocument(db, "ПЕРЕМЕЩЕНИЕ", d, "6", "НОВЫЙ", {{"WAREHOUSE_OUT", "W2"}});
    const Record r = poll();
    // Receipts: document 1. Outgoing: document 3. Moves: 4 and 5, because a move counts for the
    // warehouse on either side; 6 does not touch W1.
    EXPECT_EQ(counters(r).mid(0, 4), QStringList({"1", "1", "0", "2"}));
    EXPECT_EQ(r.values.value("WARDEF"), "1");
    EXPECT_EQ(r.values.value("TYPE_DEV"), "1");
    EXPECT_EQ(r.values.value("IDN_WAREHOUSE"), "W1");
    EXPECT_EQ(r.values.value("BEGIN_SHELF_LIFE"), "180");
    EXPECT_EQ(r.values.value("CODE_WAREHOUSE"), "2");
    EXPECT_EQ(r.values.value("NM_WAREHOUSE"), "Магазин");
    EXPECT_EQ(r.values.value("IDN_PARENT_WAREHOUSE"), "W0");

    // Mode 2 with the terminal opting out: global again.
    db.exec("update SETTING set wardef = 2");
    db.exec("update DEV set WARDEF = 1 where IDN = '357'");
    const Record global = poll();
    // Without the warehouse limit both receipts and the three moves are counted again.
    EXPECT_EQ(counters(global).mid(0, 4), QStringList({"2", "1", "0", "3"}));
    // The record carries the mode in force for this terminal, 0, and not the 2 stored in the
    // settings.
    EXPECT_EQ(global.values.value("WARDEF"), "0");
    EXPECT_EQ(global.values.value("NM_WAREHOUSE"), "");
}

TEST_F(DocumentPoll, TradePointFlagsLimitIncomingAndOutgoingDocuments) {
    TestDatabase& db = server.db();
    const QString d = "05.03.2024 14:07:09";
    // Three receipts cover no trade point, a blank one and tp1 with spaces around it; the two
    // outgoing documents each have a trade point.
    AddDocument(db, "ПРИХОД", d, "1", "НОВЫЙ");
    AddDocument(db, "ПРИХОД", d, "2", "НОВЫЙ", {{"TRADEPOINT", "  "}});
    AddDocument(db, "ПРИХОД", d, "3", "НОВЫЙ", {{"TRADEPOINT", " tp1 "}});
    AddDocument(db, "РАСХОД", d, "4", "НОВЫЙ", {{"TRADEPOINT", "tp1"}});
    AddDocument(db, "РАСХОД", d, "5", "НОВЫЙ", {{"TRADEPOINT", "tp2"}});
    struct Case {
        // The first digit switches the limit for incoming documents on, the second the one for
        // outgoing documents.
        const char* command;
        const char* tradePoints;
        const char* in;
        const char* out;
    };
    // An empty trade point selects documents without one, blanks included, so row one counts
    // receipts 1 and 2. A filled one is compared trimmed and regardless of case: Tp2 finds tp2.
    // Without its flag a side stays unlimited, as the 2 for outgoing documents in the first two
    // rows shows.
    const std::vector<Case> cases{
        {"1000GETNEWDOC_357", "<ADDRESSIN></ADDRESSIN><ADDRESSOUT>tp2</ADDRESSOUT>", "2", "2"},
        {"1000GETNEWDOC_357", "<ADDRESSIN> tp1 </ADDRESSIN>", "1", "2"},
        {"0100GETNEWDOC_357", "<ADDRESSIN></ADDRESSIN><ADDRESSOUT>Tp2</ADDRESSOUT>", "3", "1"},
        {"1100GETNEWDOCBAR_357", "<ADDRESSOUT></ADDRESSOUT>", "2", "0"},
    };
    for (const Case& c : cases) {
        // The flagged forms take a line with trade points before the status line.
        const QStringList lines = server.exchange(c.command, {c.tradePoints, "<STATUSNULL>"});
        // The extra PREPARE_TRADEPOINT line moves the record from index 2 to index 3.
        ASSERT_EQ(lines.mid(0, 3), QStringList({"ZELDAR", "GETNEWDOC", "PREPARE_TRADEPOINT"})) << c.command;
        const Record r = parse(lines.value(3));
        EXPECT_EQ(r.values.value("COUNT_DOC_IN"), c.in) << c.command << " " << c.tradePoints;
        EXPECT_EQ(r.values.value("COUNT_DOC_OUT"), c.out) << c.command << " " << c.tradePoints;
    }
}

TEST_F(DocumentPoll, BarcodeFormWithPrefixSendsTheUsableLayouts) {
    TestDatabase& db = server.db();
    // The seeds 22 and 23 are usable; these three are not.
    db.exec("insert into SETTING_BAR values ('24', 2, 5, 0, 2, 2, 3, 0, 0, 1), ('26', 2, 6, 0, 1, 2, 3, 0, 0, 1), "
            "('27', 2, 5, 0, 1, 2, 3, -1, 0, 1)");
    const QStringList lines = server.exchange("1000GETNEWDOCBAR_DEVPRF_NEW", {"<ADDRESSIN></ADDRESSIN>", "<STATUSNULL>"});
    // Eight lines: greeting, answer name, trade point prompt, record, block start, two layouts and
    // block end.
    ASSERT_EQ(lines.size(), 8) << lines.join('\n').toStdString();
    // Terminal NEW has no row yet, so this poll gives it the prefix after the ТДАА of terminal
    // 357.
    EXPECT_EQ(lines[1], "GETNEWDOC_ТДАБ");
    EXPECT_EQ(lines[2], "PREPARE_TRADEPOINT");
    EXPECT_EQ(lines.mid(4), QStringList({"<START_SETTING_BAR>",
                                         "<PRFX>22</PRFX><PART1>2</PART1><LENPART1_INT>6</LENPART1_INT><LENPART1_FRACT>0"
                                         "</LENPART1_FRACT><PART2>1</PART2><LENPART2_INT>1</LENPART2_INT><LENPART2_FRACT>3"
                                         "</LENPART2_FRACT><V_PART>0</V_PART><ZERO_PART>0</ZERO_PART><PRFUSE>1</PRFUSE>",
                                         "<PRFX>23</PRFX><PART1>2</PART1><LENPART1_INT>5</LENPART1_INT><LENPART1_FRACT>0"
                                         "</LENPART1_FRACT><PART2>1</PART2><LENPART2_INT>2</LENPART2_INT><LENPART2_FRACT>3"
                                         "</LENPART2_FRACT><V_PART>0</V_PART><ZERO_PART>0</ZERO_PART><PRFUSE>1</PRFUSE>",
                                         "<END_SETTING_BAR>"}));
    // The terminal registered by the poll.
    EXPECT_EQ(db.value("select PRF from DEV where IDN = 'NEW'"), "ТДАБ");

    // A broken layout table only costs its block.
    db.exec("alter table SETTING_BAR rename to SETTING_BAR_GONE");
    const QStringList broken = server.exchange("GETNEWDOCBAR_DEVPRF_357", {"<STATUSNULL>"});
    // Without flags there is no trade point prompt, so the block starts at index 3. The record
    // before it still arrives, and the error line takes the place of the end line.
    EXPECT_EQ(broken.mid(3), QStringList({"<START_SETTING_BAR>", "<ERROR_SETTING_BAR>"}));
}

TEST_F(DocumentPoll, AFailingQueryIsReportedWithItsStep) {
    server.db().exec("alter table ENT rename to ENT_GONE");
    const QStringList lines = server.exchange("GETNEWDOC_357", {"<STATUSNULL>"});
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1], "GETNEWDOC");
    // The error line comes in place of the record, after the answer name has already gone out.
    EXPECT_TRUE(lines[2].startsWith("<ERR_COUNT>") && lines[2].contains("ENT")) << lines[2].toStdString();
    // The log entry is the reply line continued after a carriage return and 21 spaces. The status
    // is empty because the request sent STATUSNULL.
    EXPECT_TRUE(server.log().contains(lines[2] + "\r" + QString(21, ' ') + "STATUS = ''"));
    EXPECT_TRUE(server.log().contains("ppp = '9'"));
}

TEST(DocumentPollVariant777, PriceCaptionEndsTheRecord) {
    DocumentServer server;
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    // Has to come before the first poll, which is when the caption switch is taken. The counters
    // test sets the same value after a poll and gets no caption.
    server.db().exec("update SETTING set iface = 777");
    AddDevice(server.db(), "357", "ТДАА");
    const QStringList lines = server.exchange("GETNEWDOC_357", {"<STATUSNULL>"});
    ASSERT_EQ(lines.size(), 3);
    const Record r = parse(lines[2]);
    // The caption is appended, so the positions of the other fields stay as they are.
    EXPECT_EQ(r.names, kFields + QStringList{"CAPTION_PRICE"});
    EXPECT_FALSE(r.values.value("CAPTION_PRICE").isEmpty());
}

TEST(DocumentPollWithoutDatabase, AnswersUnavailableAfterTheFirstLine) {
    ServerProcess::Options options;
    options.databaseUnavailable = true;
    ServerProcess server(options);
    ASSERT_TRUE(server.start());
    // Waits until the server has reported the database as not available, so that the poll meets a
    // settled state.
    ASSERT_TRUE(server.waitForLogLine("NO"));
    TerminalClient client(server.port());
    // The command asks for a prefix, yet the answer name comes without one, and the error line
    // closes the reply where the record would be.
    EXPECT_EQ(client.exchange("GETNEWDOC_DEVPRF_357"),
              QStringList({"ZELDAR", "GETNEWDOC", "<END_GETNEWDOC>SQL Server недоступен</END_GETNEWDOC>"}));
}

}  // namespace
