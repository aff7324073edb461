// The completion upload against the real server: every section stored with the header in
// one go, acknowledged line by line to a terminal that gave its id; stored whole or not at
// all whatever the terminal does; goods of stock counts found by code and weight barcode;
// a slow upload that holds nobody else up.

#include "support/document_fixture.h"
#include "support/schema_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace zldr::test;

namespace {

// The form a terminal sends dates in. The database keeps another one (05.03.2024 15:02:00 is read
// back as 2024-03-05 15:02:00), so rows inserted directly must pass this through StoredDate.
const QString kDate = "05.03.2024 14:07:09";
const QString kAck = "<ExecSQLOK></ExecSQLOK>";
const QString kCommit = "<COMMIT_SETDOCSTATUS>";

// Announces how many records follow in a section. The serial numbers have no such line: their
// number goes in the status line as COUNT_SN.
QString count(int n) { return QStringLiteral("<COUNT>%1</COUNT>").arg(n); }

// The fields come by value, so LINENUM can be put in front without touching the caller's list. The
// order of the others is kept, and nothing stops a caller from giving a name twice.
QString docLine(int lineNum, std::vector<std::pair<QString, QString>> fields) {
    fields.insert(fields.begin(), {"LINENUM", QString::number(lineNum)});
    return Tags(fields);
}

// Tests prepare rows directly in the database, play the terminal over a connection, then judge the
// server by its replies, by the rows it left and, in some tests, by its log.
class CompletionUpload : public ::testing::Test {
protected:
    // The goods differ in what they can be found by: G1 has an articul and a barcode, G2 only a
    // barcode, G3 only an articul. W1 is for weight barcodes: 2200123456789 must lead to its
    // 2200123400000, which shares just the first eight digits. A failed ASSERT here keeps the test
    // body from running.
    void SetUp() override {
        ASSERT_TRUE(server.start()) << server.log().toStdString();
        TestDatabase& db = server.db();
        AddDevice(db, "357", "ТДАА");
        AddGoods(db, "G1", "ART-001", "4820000000011");
        AddGoods(db, "G2", "", "4820000000028");
        AddGoods(db, "G3", "ART-003");
        AddGoods(db, "W1", "WEIGHT-1", "2200123400000");
    }

    // The extra fields go after the fixed ones and do not replace them, so a name already in the
    // list would be sent twice. IDDEV is 357 whatever command the line is sent with.
    static QString statusLine(const QString& type, const QString& number, std::vector<std::pair<QString, QString>> more = {}) {
        std::vector<std::pair<QString, QString>> f{{"TYPE", type}, {"DATE", kDate}, {"NUMBER", number}, {"IDDEV", "357"},
                                                   {"NAME_OKWORK", "Иванов"}};
        f.insert(f.end(), more.begin(), more.end());
        return StatusLine("ЗАВЕРШЕН", f);
    }

    // The replies after the ready line.
    QStringList upload(const QString& command, const QString& status, const QStringList& lines) {
        // The status line has to be the first thing after the command, before any section.
        const QStringList all = server.exchange(command, QStringList{status} + lines);
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
        // With fewer than two replies mid(2) gives an empty list, so the caller's comparison fails
        // as well.
        EXPECT_EQ(all.mid(0, 2), QStringList({"ZELDAR", "<READY_SETDOCSTATUS>"}));
        return all.mid(2);
    }

    // Rows are picked by NUMBER alone, so two documents in one test must not share a number even
    // when their types differ. The sort makes the result independent of the order in which lines
    // were uploaded.
    QList<QStringList> lines(const QString& number, const QString& columns = "LINENUM, IDN, COUNT_FACT") {
        return server.db().rows("select " + columns + " from DOC_LINE where NUMBER = ? order by LINENUM", {number});
    }

    // A line as the back office would leave it: nothing counted yet and a price of 9.99. Tests
    // rely on both values to tell an untouched column from one the upload has written.
    void addLine(const QString& type, const QString& number, int lineNum, const QString& goods, double plan) {
        server.db().exec("insert into DOC_LINE (TYPE, DATE, NUMBER, LINENUM, IDN, COUNT_PLAN, COUNT_FACT, PRICE_RETAIL) "
                         "values (?, ?, ?, ?, ?, ?, 0, 9.99)",
                         {type, StoredDate(kDate), number, lineNum, goods, plan});
    }

    // GoogleTest builds a new fixture object for each test, so each has a server object of its
    // own. That is why document number 1 can be used again and some queries need no where clause.
    DocumentServer server;
};

TEST_F(CompletionUpload, EverySectionStoredAndAcknowledged) {
    TestDatabase& db = server.db();
    AddDocument(db, "ПРИХОД", kDate, "1", "ВРАБОТЕ", {{"IDDEV", "357"}});
    addLine("ПРИХОД", "1", 1, "G1", 5);
    addLine("ПРИХОД", "1", 2, "G2", 3);
    // The pack has to be there before the upload, which only refers to it by its IDN 70: once to
    // set REC_STAT and once from the pack line.
    db.exec("insert into DOC_PACK (IDN, TYPE, DATE, NUMBER, NUM, IDN_GOODS, DATE_INS, BARCODE) "
            "values (70, 'ПРИХОД', ?, '1', 1, 'G1', '2024-03-05 15:00:00', '2900000000709')",
            {StoredDate(kDate)});

    // Shared by both serial number records, which also have the same LINENUM and SN_GOODS. They
    // differ in COUNT_FACT and STORY, so the test can see which of the two remains.
    const QString sn = "<BARCODE>4820000000011</BARCODE><RATE>1</RATE><IDN_GOODS>G1</IDN_GOODS><NAME>Иванов</NAME>"
                       "<DATE_INS>05.03.2024 15:01:00</DATE_INS><IDDEV>357</IDDEV>";
    const QStringList replies = upload(
        "SETDOCSTATUS_357", statusLine("ПРИХОД", "1", {{"PACK", "1"}, {"COUNT_SN", "2"}}),
        {count(3),
         docLine(1, {{"IDN", "G1"}, {"COUNT_FACT", "4"}, {"COUNT_PLAN", ""}, {"CMT", "недостача"}, {"NEW_GOODS", "0"}}),
         docLine(3, {{"IDN", "G3"}, {"COUNT_FACT", "2,5"}, {"PRICE_RETAIL", "12.5"}, {"NEW_GOODS", "1"},
                     {"ENTER_ARTICUL", "ART-003"}, {"CODE_PERSONAL_INS", "15"}}),
         docLine(2, {{"IDN", "G2"}, {"REC_STAT", "2"}, {"NEW_GOODS", "0"}}),
         "<LINENUM>1</LINENUM><SN_GOODS>SN-1</SN_GOODS><COUNT_FACT>1</COUNT_FACT>" + sn,
         "<LINENUM>1</LINENUM><SN_GOODS>SN-1</SN_GOODS><COUNT_FACT>2</COUNT_FACT><STORY>1</STORY>" + sn,
         "END_DOC_LINE_SN",
         count(1), "<IDN>70</IDN><REC_STAT>1</REC_STAT>",
         count(1), "<LINENUM>1</LINENUM><IDN_PACK>70</IDN_PACK><IDN_GOODS>G1</IDN_GOODS><COUNT_FACT>4</COUNT_FACT>"
                   "<NAME>Иванов</NAME><DATE_INS>05.03.2024 15:02:00</DATE_INS>"});
    // One acknowledgement for each record: 3 lines + 2 serial numbers + 1 pack + 1 pack line = 7.
    // The count lines and END_DOC_LINE_SN get none.
    EXPECT_EQ(replies, QStringList({kCommit, kAck, kAck, kAck, kAck, kAck, kAck, kAck}));

    EXPECT_EQ(db.rows("select STATUS, NAME_OKWORK from DOC_HEADER where NUMBER = '1'"),
              QList<QStringList>({{"ЗАВЕРШЕН", "Иванов"}}));
    // Line 1 updated (its plan kept), line 3 added on the terminal, line 2 from the back office kept.
    EXPECT_EQ(lines("1", "LINENUM, IDN, COUNT_PLAN, COUNT_FACT, CMT, PRICE_RETAIL, CODE_PERSONAL_INS, NEW_GOODS"),
              QList<QStringList>({{"1", "G1", "5", "4", "недостача", "9.99", "<null>", "<null>"},
                                  {"2", "G2", "3", "0", "<null>", "9.99", "<null>", "<null>"},
                                  {"3", "G3", "0", "2.5", "", "12.5", "15", "1"}}));
    // Two records were sent but one row is left, with the values of the later one: the same serial
    // number on the same line is updated, not added.
    EXPECT_EQ(db.rows("select LINENUM, SN_GOODS, COUNT_FACT, STORY, IDDEV from DOC_LINE_SN"),
              QList<QStringList>({{"1", "SN-1", "2", "1", "357"}}));
    EXPECT_EQ(db.value("select REC_STAT from DOC_PACK where IDN = 70"), "1");
    EXPECT_EQ(db.rows("select LINENUM, IDN_PACK, IDN_GOODS, COUNT_FACT, DATE_INS from DOC_LINE_PACK"),
              QList<QStringList>({{"1", "70", "G1", "4", "2024-03-05 15:02:00"}}));
    // QStringList::contains compares whole entries, so each text must be a complete log line. The
    // last check likewise only rules out a line that is exactly the acknowledgement.
    const QStringList log = server.logLines();
    EXPECT_TRUE(log.contains("Завершенние ддокумента TYPE = 'ПРИХОД', DATE = 05.03.2024 14:07:09, NUMBER = '1'"));
    EXPECT_TRUE(log.contains("COUNT line = 3"));
    EXPECT_TRUE(log.contains("COUNT_PACK line = 1"));
    EXPECT_FALSE(log.contains(kAck));
}

// What counts is the id after the underscore in the command: the IDDEV in the status line is 357
// all three times, yet the second and third upload get only the commit line. The lines are stored
// in each case.
TEST_F(CompletionUpload, AcknowledgementsOnlyForTheCommandWithTheDeviceId) {
    for (const char* number : {"1", "2", "3"}) AddDocument(server.db(), "ПРИХОД", kDate, number, "ВРАБОТЕ");
    const QStringList three{count(3), docLine(1, {{"IDN", "G1"}, {"NEW_GOODS", "1"}}),
                            docLine(2, {{"IDN", "G2"}, {"NEW_GOODS", "1"}}), docLine(3, {{"IDN", "G3"}, {"NEW_GOODS", "1"}})};
    EXPECT_EQ(upload("SETDOCSTATUS_357", statusLine("ПРИХОД", "1"), three), QStringList({kCommit, kAck, kAck, kAck}));
    EXPECT_EQ(upload("SETDOCSTATUS", statusLine("ПРИХОД", "2"), three), QStringList({kCommit}));
    EXPECT_EQ(upload("SETDOCSTATUS_", statusLine("ПРИХОД", "3"), three), QStringList({kCommit}));
    for (const char* number : {"1", "2", "3"}) EXPECT_EQ(lines(number).size(), 3) << number;
}

// Zero in COUNT_SN and PACK means those sections are not sent at all, so the exchange must finish
// right after the zero line count.
TEST_F(CompletionUpload, EmptyCompletionStoresTheHeaderOnly) {
    AddDocument(server.db(), "ПРИХОД", kDate, "1", "ВРАБОТЕ");
    EXPECT_EQ(upload("SETDOCSTATUS_357", statusLine("ПРИХОД", "1", {{"COUNT_SN", "0"}, {"PACK", "0"}}), {count(0)}),
              QStringList({kCommit}));
    EXPECT_EQ(server.db().value("select STATUS from DOC_HEADER"), "ЗАВЕРШЕН");
    EXPECT_EQ(server.db().count("DOC_LINE"), 0);
}

// Whatever the terminal does midway, the document stays as it was.
TEST_F(CompletionUpload, AbortsAndFailuresLeaveTheDocumentUntouched) {
    TestDatabase& db = server.db();
    // One way for an upload to go wrong. The status fields are added to the status line, where
    // COUNT_SN and PACK open the further sections.
    struct Case {
        const char* name;
        std::vector<std::pair<QString, QString>> status;
        QStringList lines;
        QStringList replies;  // after the commit line; "*" at the end: any text after that prefix
    };
    const QString line1 = docLine(1, {{"IDN", "G1"}, {"COUNT_FACT", "7"}, {"NEW_GOODS", "0"}});
    const QString line4 = docLine(4, {{"IDN", "G3"}, {"NEW_GOODS", "1"}});
    // The acknowledgements before a refusal show how far the server got. Unknown goods are refused
    // only after both lines were acknowledged, since the foreign key is checked when the rows are
    // written. An abort by the terminal brings no rollback line. The line without its number is
    // cut from a 20 character LINENUM tag, so mid(19) leaves only the closing bracket.
    const std::vector<Case> cases{
        {"abort after the first line", {}, {count(3), line4, "<END_SETDOCSTATUS>Отменено</END_SETDOCSTATUS>"}, {kAck}},
        {"abort among the packs", {{"PACK", "1"}},
         {count(2), line1, line4, count(1), "<END_SETDOCSTATUS>Нет коробки</END_SETDOCSTATUS>", count(1),
          "<LINENUM>1</LINENUM><IDN_PACK>70</IDN_PACK><IDN_GOODS>G1</IDN_GOODS><DATE_INS>05.03.2024 15:00:00</DATE_INS>"},
         {kAck, kAck, kAck}},
        {"a count that is no number", {}, {"<COUNT>три</COUNT>"},
         {"<ROLLBACK_SETDOCSTATUS>'три' is not a valid integer value</ROLLBACK_SETDOCSTATUS>*"}},
        {"a count below zero", {}, {"<COUNT>-8</COUNT>", line4},
         {"<ROLLBACK_SETDOCSTATUS>'-8' is not a valid count</ROLLBACK_SETDOCSTATUS>*"}},
        {"a line without its number", {}, {count(2), line4, docLine(5, {}).mid(19)},
         {kAck, "<ROLLBACK_SETDOCSTATUS>'' is not a valid integer value</ROLLBACK_SETDOCSTATUS>*"}},
        {"a serial number with a bad date", {{"COUNT_SN", "1"}},
         {count(1), line4, "<LINENUM>4</LINENUM><SN_GOODS>S</SN_GOODS><IDN_GOODS>G3</IDN_GOODS><DATE_INS>32.01.2024</DATE_INS>"},
         {kAck, "<ROLLBACK_SETDOCSTATUS>'32.01.2024' is not a valid date and time</ROLLBACK_SETDOCSTATUS>*"}},
        {"goods the catalogue does not know", {}, {count(2), line4, docLine(6, {{"IDN", "NOPE"}, {"NEW_GOODS", "1"}})},
         {kAck, kAck, "<ROLLBACK_SETDOCSTATUS>FOREIGN KEY constraint failed</ROLLBACK_SETDOCSTATUS>*"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own document, numbered from 1 in the order of the list. The log check
        // after the loop names document 1, so the case with that abort has to stay first.
        const QString number = QString::number(++n);
        AddDocument(db, "ПРИХОД", kDate, number, "ВРАБОТЕ", {{"IDDEV", "357"}});
        addLine("ПРИХОД", number, 1, "G1", 5);
        db.exec("insert into DOC_PACK (TYPE, DATE, NUMBER, NUM, IDN_GOODS, DATE_INS) values ('ПРИХОД', ?, ?, 1, 'G1', ?)",
                {StoredDate(kDate), number, StoredDate(kDate)});
        // The pack lines sent by the terminal name pack 70, so the pack of the current document
        // takes that IDN. It is deleted at the end of each round, so that only one row bears the
        // number at a time.
        db.exec("update DOC_PACK set IDN = 70 where NUMBER = ?", {number});
        const QStringList replies = upload("SETDOCSTATUS_357", statusLine("ПРИХОД", number, c.status), c.lines);
        // Fatal, because the loop below reads replies[i + 1] without checking the range. The extra
        // one is the commit line, which the cases leave out.
        ASSERT_EQ(replies.size(), c.replies.size() + 1) << c.name << ": " << replies.join(" | ").toStdString();
        EXPECT_EQ(replies[0], kCommit) << c.name;
        for (qsizetype i = 0; i < c.replies.size(); ++i) {
            const QString& want = c.replies[i];
            // With the star chopped off, the rest is a prefix, as the server may add text after
            // the rollback tag. Replies without a star must match in full.
            if (want.endsWith('*')) EXPECT_TRUE(replies[i + 1].startsWith(want.chopped(1))) << c.name << ": " << replies[i + 1].toStdString();
            else EXPECT_EQ(replies[i + 1], want) << c.name;
        }
        EXPECT_EQ(db.value("select STATUS from DOC_HEADER where NUMBER = ?", {number}), "ВРАБОТЕ") << c.name;
        EXPECT_EQ(lines(number), QList<QStringList>({{"1", "G1", "0"}})) << c.name;
        EXPECT_EQ(db.count("DOC_LINE_PACK", "where NUMBER = ?", {number}), 0) << c.name;
        db.exec("delete from DOC_PACK where NUMBER = ?", {number});
    }
    const QStringList log = server.logLines();
    EXPECT_TRUE(log.contains("Прервано завершение документа TYPE = 'ПРИХОД', DATE = 05.03.2024 14:07:09, NUMBER = '1'"));
    EXPECT_TRUE(log.contains("Причина: Отменено"));
    EXPECT_TRUE(log.contains("Причина: Нет коробки"));
}

// Five lines are announced but only two are sent. The client lives in the inner block, so leaving
// it drops the connection while the server still waits for the third line.
TEST_F(CompletionUpload, ConnectionClosedMidwayStoresNothing) {
    AddDocument(server.db(), "ПРИХОД", kDate, "1", "ВРАБОТЕ");
    {
        QString reply;
        TerminalClient c = BeginStatus(server.port(), statusLine("ПРИХОД", "1"), reply);
        ASSERT_EQ(reply, kCommit);
        c.sendLine(count(5));
        for (int i = 1; i <= 2; ++i) {
            c.sendLine(docLine(i, {{"IDN", "G1"}, {"NEW_GOODS", "1"}}));
            ASSERT_EQ(c.readLine(), kAck);
        }
    }
    // The server notices the lost connection in its own time. Without this wait the checks below
    // could pass simply because nothing had been decided yet.
    ASSERT_TRUE(server.waitForLogText("<ROLLBACK_SETDOCSTATUS>Connection Closed Gracefully.</ROLLBACK_SETDOCSTATUS>"))
        << server.log().toStdString();
    EXPECT_EQ(server.db().value("select STATUS from DOC_HEADER"), "ВРАБОТЕ");
    EXPECT_EQ(server.db().count("DOC_LINE"), 0);
}

TEST_F(CompletionUpload, StockCountFindsTheGoodsOfWhatWasScanned) {
    TestDatabase& db = server.db();
    // A goods row whose articul is blank must not be taken for a blank entry.
    db.exec("insert into GOODS (IDN, NAME, ARTICUL) values ('BLANK', 'Без артикула', '')");
    AddDocument(db, "ИНВЕНТАРИЗАЦИЯ", kDate, "1", "ВРАБОТЕ");
    addLine("ИНВЕНТАРИЗАЦИЯ", "1", 7, "G3", 1);
    const QStringList replies = upload(
        "SETDOCSTATUS_357", statusLine("ИНВЕНТАРИЗАЦИЯ", "1"),
        {count(8),
         docLine(1, {{"ENTER_BARCODE", "4820000000028"}, {"COUNT_FACT", "1"}}),
         docLine(2, {{"ENTER_ARTICUL", "ART-001"}, {"COUNT_FACT", "2"}}),
         docLine(3, {{"ENTER_IDN", "G2"}, {"ENTER_ARTICUL", ""}, {"COUNT_FACT", "3"}}),
         docLine(4, {{"BARCODE", "2200123456789"}, {"COUNT_FACT", "0.512"}}),
         docLine(5, {{"ENTER_BARCODE", "9999999999999"}, {"COUNT_FACT", "5"}}),
         docLine(6, {{"ENTER_NAME", "что-то"}, {"COUNT_FACT", "6"}}),
         docLine(8, {{"IDN", "G1"}, {"ENTER_IDN", "G3"}, {"COUNT_FACT", "8"}}),
         docLine(7, {{"ENTER_BARCODE", "4820000000011"}, {"COUNT_FACT", "7"}})});
    // The commit line and 8 acknowledgements: goods that cannot be found are no reason to refuse a
    // line.
    EXPECT_EQ(replies.size(), 9);
    EXPECT_EQ(lines("1"), QList<QStringList>({{"1", "G2", "1"},
                                              {"2", "G1", "2"},
                                              {"3", "G2", "3"},
                                              {"4", "W1", "0.512"},
                                              {"5", "", "5"},
                                              {"6", "", "6"},
                                              {"7", "G1", "7"},
                                              {"8", "G1", "8"}}));
    // The goods row of unknown goods, made once.
    EXPECT_EQ(db.rows("select IDN, NAME from GOODS where IDN = ''"), QList<QStringList>({{"", "Неизвестный товар"}}));
}

TEST_F(CompletionUpload, DeletedTerminalLinesGoWithTheirPackLines) {
    TestDatabase& db = server.db();
    AddDocument(db, "ПРИХОД", kDate, "1", "ВРАБОТЕ");
    addLine("ПРИХОД", "1", 1, "G1", 0);
    addLine("ПРИХОД", "1", 2, "G2", 0);
    db.exec("insert into DOC_PACK (IDN, TYPE, DATE, NUMBER, NUM, IDN_GOODS, DATE_INS) values (5, 'ПРИХОД', ?, '1', 1, 'G1', ?)",
            {StoredDate(kDate), StoredDate(kDate)});
    for (int l : {1, 2})
        db.exec("insert into DOC_LINE_PACK (TYPE, DATE, NUMBER, LINENUM, IDN_PACK, IDN_GOODS, COUNT_FACT, DATE_INS) "
                "values ('ПРИХОД', ?, '1', ?, 5, 'G1', 1, ?)",
                {StoredDate(kDate), l, StoredDate(kDate)});
    EXPECT_EQ(upload("SETDOCSTATUS_357", statusLine("ПРИХОД", "1"),
                     {count(2), docLine(1, {{"REC_STAT", "2"}, {"NEW_GOODS", "1"}}),
                      docLine(2, {{"REC_STAT", "2"}, {"NEW_GOODS", "0"}})}),
              QStringList({kCommit, kAck, kAck}));
    EXPECT_EQ(lines("1"), QList<QStringList>({{"2", "G2", "0"}}));
    EXPECT_EQ(db.rows("select LINENUM from DOC_LINE_PACK"), QList<QStringList>({{"2"}}));
}

TEST_F(CompletionUpload, OrderPaymentsAndTheirAbort) {
    TestDatabase& db = server.db();
    AddDocument(db, "ЗАКАЗ", kDate, "1", "ВРАБОТЕ");
    AddDocument(db, "ЗАКАЗ", kDate, "2", "ВРАБОТЕ");
    // This payment has no SUMAVANS and the other one no SUMPAY. Sums left out are expected back as
    // 0, texts left out as empty and not as null.
    const QString pay = "<DATE_INS>05.03.2024 16:00:00</DATE_INS><SUMPAY>100.5</SUMPAY><PRZPAYAVANS>1</PRZPAYAVANS>"
                        "<NUM_TERMINAL>T-9</NUM_TERMINAL><NAME>Кассир</NAME>";
    // The payments are a command inside the running completion: sent on the same connection after
    // the lines, answered by a ready line of its own, then followed by a count and the records.
    const QStringList lines1{count(1), docLine(1, {{"IDN", "G1"}, {"NEW_GOODS", "1"}}), "SETDOC_HEADER_PAY_357", count(2), pay,
                             "<DATE_INS>05.03.2024 16:05:00</DATE_INS><SUMAVANS>20</SUMAVANS>"};
    EXPECT_EQ(upload("SETDOCSTATUS_357", statusLine("ЗАКАЗ", "1", {{"SUMPAYAVANS", "20"}}), lines1),
              QStringList({kCommit, kAck, "<READY_SETDOC_HEADER_PAY>", kAck, kAck}));
    EXPECT_EQ(db.rows("select NUMBER, DATE_INS, SUMPAY, SUMAVANS, PRZPAYAVANS, NUM_TERMINAL, CMT, NAME, IDDEV "
                      "from DOC_HEADER_PAY order by ID"),
              QList<QStringList>({{"1", "2024-03-05 16:00:00", "100.5", "0", "1", "T-9", "", "Кассир", ""},
                                  {"1", "2024-03-05 16:05:00", "0", "20", "0", "", "", "", ""}}));

    // The inner command carries no device id here, but the payment is still acknowledged, since
    // the completion itself was started with one. The abort stands where the second payment should
    // be.
    const QStringList lines2{count(1), docLine(1, {{"IDN", "G1"}, {"NEW_GOODS", "1"}}), "SETDOC_HEADER_PAY", count(2), pay,
                             "<END_SETDOC_HEADER_PAY>Оплата отменена</END_SETDOC_HEADER_PAY>"};
    EXPECT_EQ(upload("SETDOCSTATUS_357", statusLine("ЗАКАЗ", "2"), lines2),
              QStringList({kCommit, kAck, "<READY_SETDOC_HEADER_PAY>", kAck}));
    // Aborting the payments undoes the whole completion: neither the new status, nor the
    // acknowledged payment, nor the document line may remain.
    EXPECT_EQ(db.value("select STATUS from DOC_HEADER where NUMBER = '2'"), "ВРАБОТЕ");
    EXPECT_EQ(db.count("DOC_HEADER_PAY", "where NUMBER = '2'"), 0);
    EXPECT_EQ(lines("2").size(), 0);
    EXPECT_TRUE(server.logLines().contains("Причина (END_SETDOC_HEADER_PAY): Оплата отменена"));
}

// The embedded database takes one writer at a time: an upload coming in slowly must not
// hold the others up. Each of them is done while the upload still goes on.
TEST_F(CompletionUpload, SlowUploadHoldsNobodyUp) {
    TestDatabase& db = server.db();
    AddDocument(db, "ПРИХОД", kDate, "SLOW", "ВРАБОТЕ", {{"IDDEV", "357"}});
    for (int i = 0; i < 20; ++i) AddDocument(db, "РАСХОД", kDate, QString::number(i), "НОВЫЙ");
    // With a pause of 20 ms after each line the upload lasts at least 3 seconds. The other
    // terminals have to finish within that time, so fewer lines or a shorter pause would make the
    // test fail on a slow machine.
    constexpr int kLines = 150;

    std::atomic<bool> uploading{true};
    std::atomic<int> done{0}, failed{0}, late{0};
    // The flag falls only after the server has closed the connection, so it covers the storing of
    // the document as well as the sending of the lines.
    std::thread slow([&] {
        QString reply;
        TerminalClient c = BeginStatus(server.port(), statusLine("ПРИХОД", "SLOW"), reply);
        c.sendLine(count(kLines));
        for (int i = 1; i <= kLines; ++i) {
            c.sendLine(docLine(i, {{"IDN", "G1"}, {"COUNT_FACT", QString::number(i)}, {"NEW_GOODS", "1"}}));
            c.readLine();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        c.readToClose();
        uploading = false;
    });
    // A head start, so that the upload is under way before the others begin.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    // Called from four threads at once, hence the atomic counters. The flag is read after the
    // exchange has returned, so an answer that came only once the upload was over counts as late.
    auto check = [&](bool ok) {
        (ok ? done : failed)++;
        if (!uploading) ++late;
    };
    std::vector<std::thread> others;
    for (int t = 0; t < 4; ++t) {
        // Each thread takes every fourth document, thread 1 for instance 1, 5, 9, 13 and 17, so no
        // two compete for the same one. t must be captured by value because the loop changes it
        // while the threads run.
        others.emplace_back([&, t] {
            for (int i = t; i < 20; i += 4) {
                const QString device = QStringLiteral("D%1").arg(i);
                // value() gives an empty string when the reply is too short, so a missing answer
                // counts as failed instead of stopping the program.
                check(server.exchange("TESTCONNECTION_DEVPRF_" + device).value(1).startsWith("TESTCONNECTION_ТД"));
                check(server.exchange("GETNEWDOC_" + device, {"<STATUSNULL>"}).value(2).startsWith("<COUNT_DOC_IN>"));
                const QString take = StatusLine("ВРАБОТЕ", {{"TYPE", "РАСХОД"}, {"DATE", kDate}, {"NUMBER", QString::number(i)},
                                                            {"IDDEV", device}});
                check(server.exchange("SETDOCSTATUS_" + device, {take}).value(2) == kCommit);
                const QString finish = StatusLine("ЗАВЕРШЕН", {{"TYPE", "РАСХОД"}, {"DATE", kDate},
                                                               {"NUMBER", QString::number(i)}, {"IDDEV", device}});
                check(server.exchange("SETDOCSTATUS_" + device, {finish, count(1), docLine(1, {{"IDN", "G2"}, {"NEW_GOODS", "1"}})})
                          .mid(2) == QStringList({kCommit, kAck}));
            }
        });
    }
    for (auto& t : others) t.join();
    // Has to be read before slow.join(), after which the flag is down in any case.
    const bool stillUploading = uploading;
    slow.join();
    EXPECT_EQ(failed, 0);
    // 20 documents with 4 exchanges each.
    EXPECT_EQ(done, 80);
    EXPECT_EQ(late, 0);
    EXPECT_TRUE(stillUploading);
    EXPECT_EQ(db.count("DOC_LINE", "where NUMBER = 'SLOW'"), kLines);
    // The 20 documents of the other terminals and the slow one.
    EXPECT_EQ(db.count("DOC_HEADER", "where STATUS = 'ЗАВЕРШЕН'"), 21);
}

// A step another terminal takes while a completion comes in wins: the completion is then
// refused whole, and the document is not marked failed.
TEST_F(CompletionUpload, AStepTakenMeanwhileRefusesTheCompletion) {
    TestDatabase& db = server.db();
    db.exec("update SETTING set iface = 777");
    AddDevice(db, "358", "ТДАБ");
    AddDocument(db, "ПРИХОД", kDate, "1", "ВРАБОТЕ", {{"IDDEV", "357"}});
    QString reply;
    // Two lines are announced and one is sent, which keeps this completion open while the other
    // terminal acts.
    TerminalClient c = BeginStatus(server.port(), statusLine("ПРИХОД", "1"), reply);
    EXPECT_EQ(reply, kCommit);
    c.sendLine(count(2));
    c.sendLine(docLine(1, {{"IDN", "G1"}, {"NEW_GOODS", "1"}}));
    EXPECT_EQ(c.readLine(), kAck);

    const QString assemble = StatusLine("СБОРКА", {{"TYPE", "ПРИХОД"}, {"DATE", kDate}, {"NUMBER", "1"}, {"IDDEV", "358"},
                                                   {"NAME_ASSEMBL", "Сборщик"}});
    // The other terminal's step is accepted at once: an unfinished completion does not lock the
    // document.
    EXPECT_EQ(server.exchange("SETDOCSTATUS_358", {assemble}).value(2), kCommit);

    c.sendLine(docLine(2, {{"IDN", "G2"}, {"NEW_GOODS", "1"}}));
    EXPECT_EQ(c.readLine(), kAck);
    // The second line was still acknowledged, so the conflict shows only when all lines are in and
    // the document is to be stored. If the connection closes instead, value_or gives an empty text
    // and the check fails normally.
    const QString refused = c.readLine().value_or("");
    EXPECT_TRUE(refused.startsWith("<ROLLBACK_SETDOCSTATUS>Документ изменён другим ТСД во время завершения: СБОРКА "
                                   "Сборщик на ТСД с ИД 358</ROLLBACK_SETDOCSTATUS>"))
        << refused.toStdString();
    c.readToClose();
    // The status and device are those of the step taken meanwhile, and ERROR_TEXT stays null
    // although the completion was refused.
    EXPECT_EQ(db.rows("select STATUS, IDDEV, ERROR_TEXT from DOC_HEADER"), QList<QStringList>({{"СБОРКА", "358", "<null>"}}));
    EXPECT_EQ(db.count("DOC_LINE"), 0);
}

}  // namespace
