// Document work states against the real server: the transition table, the stamps of each
// step, documents made on a terminal, the three entry points, two terminals racing for one
// document, the failure mark of interface variant 777, confirmations and packs.

#include "support/document_fixture.h"
#include "support/schema_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace zldr::test;

namespace {

// These tests drive a running server over its terminal protocol and check each step twice, in the
// reply lines and in the rows it leaves. A test seeds documents straight into the database, sends
// a status line, then reads the row back to see what was stored or left alone. The base fixture
// supplies the server, two known terminals and the helpers for this round trip. Confirmation and
// Packs build on it with their own commands, and the pack tests also hold connections open or run
// several at once, because there the moment of the terminal's answer matters.
const QString kDate = "05.03.2024 14:07:09";
const QString kReceipt = "ПРИХОД";
// The tags carry SETDOCOKSTATUS, yet the tests expect this same text from SETDOCSTATUS too, so it
// is not tied to one command.
const QString kNoDocument = "<BLOCK_SETDOCOKSTATUS></BLOCK_SETDOCOKSTATUS><NAME_SETDOCOKSTATUS></NAME_SETDOCOKSTATUS>";
// For a completion this line answers the status line, before the upload is judged. A bad count
// therefore gives this line first and a rollback line after it.
const QString kCommit = "<COMMIT_SETDOCSTATUS>";
// A completion is followed by an upload. A count of zero completes the document without any lines,
// which is enough where only the header matters.
const QString kEmptyUpload = "<COUNT>0</COUNT>";

// GoogleTest builds a new fixture object for each test, so each one starts its own server. The
// tests rely on that: they reuse document number 1 and one expects DOC_HEADER to be empty.
class DocumentStatus : public ::testing::Test {
protected:
    // A failed ASSERT here makes GoogleTest skip the test body. The terminals must exist before
    // any step, because IDDEV in DOC_HEADER is a foreign key; an unknown terminal makes the update
    // fail.
    void SetUp() override {
        ASSERT_TRUE(server.start()) << server.log().toStdString();
        for (const char* d : {"A", "B"}) AddDevice(server.db(), d, QStringLiteral("ТД%1").arg(d));
    }

    // Type and date are fixed, so within a test the number alone tells documents apart. The extra
    // fields follow the four that identify the document and the terminal.
    static QString line(const QString& status, const QString& number, const QString& device,
                        std::vector<std::pair<QString, QString>> more = {}) {
        std::vector<std::pair<QString, QString>> f{{"TYPE", kReceipt}, {"DATE", kDate}, {"NUMBER", number}, {"IDDEV", device}};
        f.insert(f.end(), more.begin(), more.end());
        return StatusLine(status, f);
    }

    // The replies after the ready line.
    QStringList setStatus(const QString& device, const QString& statusLine, const QStringList& upload = {}) {
        // The greeting and the ready line are checked here, so callers compare only what answers
        // their step. If the exchange broke off early, mid(2) gives an empty list and the caller's
        // comparison fails.
        QStringList lines = server.exchange("SETDOCSTATUS_" + device, QStringList{statusLine} + upload);
        EXPECT_EQ(lines.mid(0, 2), QStringList({"ZELDAR", "<READY_SETDOCSTATUS>"}));
        return lines.mid(2);
    }

    // Finds the row by number only, so a test must not use one number for two documents. The
    // columns may be SQL expressions. With no row the result is an empty list, and a NULL column
    // reads as "<null>".
    QStringList header(const QString& number, const QString& columns) {
        return server.db().rows("select " + columns + " from DOC_HEADER where NUMBER = ?", {number}).value(0);
    }

    DocumentServer server;
};

// The first step moves the document from НОВЫЙ to ВРАБОТЕ and makes A its holder. B's request then
// meets ВРАБОТЕ and is refused, with the reply built from the stored NAME and IDDEV, not from B's
// own name.
TEST_F(DocumentStatus, TakeIntoWorkThenAnotherTerminalIsRefused) {
    AddDocument(server.db(), kReceipt, kDate, "1", "НОВЫЙ");
    // Times travel as day.month.year and are stored year first: 05.03.2024 15:00:00 becomes
    // 2024-03-05 15:00:00.
    const QString take = line("ВРАБОТЕ", "1", "A", {{"NAME", "Иванов"}, {"DT_INWROK", "05.03.2024 15:00:00"}, {"USERIDN", "U1"}});
    EXPECT_EQ(setStatus("A", take), QStringList({kCommit}));
    EXPECT_EQ(header("1", "STATUS, NAME, DT_INWROK, USERIDN, IDDEV"),
              QStringList({"ВРАБОТЕ", "Иванов", "2024-03-05 15:00:00", "U1", "A"}));
    EXPECT_EQ(setStatus("B", line("ВРАБОТЕ", "1", "B", {{"NAME", "Петров"}})),
              QStringList({"<BLOCK_SETDOCSTATUS>ВРАБОТЕ</BLOCK_SETDOCSTATUS><NAME_SETDOCSTATUS>Иванов на ТСД с ИД A"
                           "</NAME_SETDOCSTATUS>"}));
    // The refused step must leave no trace, neither Петров nor terminal B.
    EXPECT_EQ(header("1", "NAME, IDDEV"), QStringList({"Иванов", "A"}));
    EXPECT_TRUE(server.logLines().contains(kCommit));
}

// One row per cell of the transition table that matters: the document's state and terminal,
// the step requested by terminal A, and whether it is taken.
TEST_F(DocumentStatus, TransitionTable) {
    struct Case {
        const char* requested;
        const char* current;
        const char* holder;  // the document's IDDEV
        bool allowed;
    };
    // Read a row as requested, current, holder, allowed. НОВЫЙ from ВРАБОТЕ is taken when A holds
    // the document and refused when B does, while ВРАБОТЕ from СБОРКА is taken even from B. An
    // empty holder means no terminal on the document, and then A may complete it.
    const std::vector<Case> cases{
        {"НОВЫЙ", "НОВЫЙ", "", false},          {"НОВЫЙ", "ВРАБОТЕ", "A", true},
        {"НОВЫЙ", "ВРАБОТЕ", "B", false},       {"НОВЫЙ", "СБОРКА", "", true},
        {"НОВЫЙ", "ЗАВЕРШЕН", "A", false},      {"НОВЫЙ", "НАДОРАБОТКУ", "A", false},
        {"НАДОРАБОТКУ_", "СБОРКА", "A", true},  {"НАДОРАБОТКУ_", "ЗАВЕРШЕНСОШИБКОЙ", "A", false},
        {"ВРАБОТЕ", "НОВЫЙ", "B", true},        {"ВРАБОТЕ", "ВРАБОТЕ", "A", false},
        {"ВРАБОТЕ", "СБОРКА", "B", true},       {"ВРАБОТЕ", "ЗАВЕРШЕН", "B", true},
        {"ВРАБОТЕ", "НАДОРАБОТКУ", "B", true},  {"ВРАБОТЕ", "ЗАВЕРШЕНСОШИБКОЙ", "A", false},
        {"СБОРКА", "ВРАБОТЕ", "B", true},       {"СБОРКА", "ЗАВЕРШЕНСОШИБКОЙ", "B", true},
        {"ЗАВЕРШЕН", "ВРАБОТЕ", "B", false},    {"ЗАВЕРШЕН", "ВРАБОТЕ", "", true},
        {"ЗАВЕРШЕН", "НОВЫЙ", "A", true},       {"НАДОРАБОТКУ", "СБОРКА", "B", false},
        {"НАДОРАБОТКУ", "ЗАВЕРШЕНСОШИБКОЙ", "A", true},
    };
    // Counts from 101, one new document per row, so no case sees the state an earlier one left.
    int n = 100;
    for (const Case& c : cases) {
        const QString number = QString::number(++n);
        const QString what = QStringLiteral("%1 from %2 held by '%3'").arg(c.requested, c.current, c.holder);
        // An empty holder is passed as an invalid QVariant, that is, as no value, not as an empty
        // string.
        AddDocument(server.db(), kReceipt, kDate, number, c.current,
                    {{"IDDEV", *c.holder ? QVariant(c.holder) : QVariant()}, {"NAME", "Сидоров"}});
        const QString requested = QString::fromUtf8(c.requested);
        // Only these two steps are followed by an upload. НАДОРАБОТКУ_ with the underscore is a
        // different step that sends none.
        const bool completing = requested == "ЗАВЕРШЕН" || requested == "НАДОРАБОТКУ";
        const QStringList replies = setStatus("A", line(requested, number, "A"), completing ? QStringList{kEmptyUpload} : QStringList{});
        // The trailing underscore belongs to the request only: НАДОРАБОТКУ_ is stored as
        // НАДОРАБОТКУ.
        const QString stored = requested == "НАДОРАБОТКУ_" ? "НАДОРАБОТКУ" : requested;
        if (c.allowed) {
            EXPECT_EQ(replies, QStringList({kCommit})) << what.toStdString();
            // A taken step also makes A the holder, even where B or nobody held the document
            // before.
            EXPECT_EQ(header(number, "STATUS, IDDEV"), QStringList({stored, "A"})) << what.toStdString();
        } else {
            // These 19 characters are enough to tell a refusal from the reply for a missing
            // document, which goes on with SETDOCOKSTATUS instead of SETDOCSTATUS.
            EXPECT_EQ(replies.value(0).left(19), "<BLOCK_SETDOCSTATUS") << what.toStdString();
            EXPECT_EQ(header(number, "STATUS"), QStringList({QString::fromUtf8(c.current)})) << what.toStdString();
        }
    }
}

TEST_F(DocumentStatus, RefusalNamesWhoHoldsTheDocument) {
    // All five names are filled at once, so a reply that took its name from the wrong column would
    // show it.
    const QMap<QString, QVariant> names{{"NAME", "Работник"}, {"NAME_CANCELWORK", "Отменивший"}, {"NAME_OKWORK", "Завершивший"},
                                        {"NAME_COMPL", "Вернувший"}, {"NAME_ASSEMBL", "Сборщик"}, {"IDDEV", "B"}};
    // Each state has its own name column: НОВЫЙ takes NAME_CANCELWORK, ЗАВЕРШЕН takes NAME_OKWORK,
    // НАДОРАБОТКУ takes NAME_COMPL, СБОРКА takes NAME_ASSEMBL and ВРАБОТЕ takes NAME.
    const std::vector<std::pair<QString, QString>> cases{
        {"НОВЫЙ", "Отменивший"}, {"ЗАВЕРШЕН", "Завершивший"}, {"НАДОРАБОТКУ", "Вернувший"},
        {"СБОРКА", "Сборщик"}, {"ВРАБОТЕ", "Работник"}};
    int n = 200;
    for (const auto& [state, name] : cases) {
        const QString number = QString::number(++n);
        AddDocument(server.db(), kReceipt, kDate, number, state, names);
        const QString refused = "<BLOCK_SETDOCSTATUS>" + state + "</BLOCK_SETDOCSTATUS><NAME_SETDOCSTATUS>" + name +
                                " на ТСД с ИД B</NAME_SETDOCSTATUS>";
        // Cancelling is refused in all of these states for a terminal that does not hold them.
        EXPECT_EQ(setStatus("A", line("НОВЫЙ", number, "A")), QStringList({refused})) << state.toStdString();
    }
    // Without a terminal on the document the device part is left out.
    AddDocument(server.db(), kReceipt, kDate, "299", "ЗАВЕРШЕН", {{"NAME_OKWORK", "Завершивший"}});
    // A confirmation differs here: its refusal keeps the device words and leaves the id after them
    // empty.
    EXPECT_EQ(setStatus("A", line("НОВЫЙ", "299", "A")),
              QStringList({"<BLOCK_SETDOCSTATUS>ЗАВЕРШЕН</BLOCK_SETDOCSTATUS><NAME_SETDOCSTATUS>Завершивший</NAME_SETDOCSTATUS>"}));
}

// Every request carries the stamps of all five groups, and the test checks that only the group
// belonging to the step reaches the row. Each document starts in СБОРКА held by A, a state from
// which all the listed steps are taken.
TEST_F(DocumentStatus, EachStepStampsItsGroup) {
    // The last digit names the group, so a misplaced value is easy to spot: Н3, 10:00:03 and U3
    // all belong to the ASSEMBL group.
    const std::vector<std::pair<QString, QString>> stamps{
        {"NAME", "Н1"}, {"DT_INWROK", "01.03.2024 10:00:01"}, {"USERIDN", "U1"},
        {"NAME_CANCELWORK", "Н2"}, {"DT_CANCELWORK", "01.03.2024 10:00:02"}, {"USERIDN_CANCELWORK", "U2"},
        {"NAME_ASSEMBL", "Н3"}, {"DT_ASSEMBL", "01.03.2024 10:00:03"}, {"USERIDN_ASSEMBL", "U3"},
        {"NAME_COMPL", "Н4"}, {"DT_COMPL", "01.03.2024 10:00:04"}, {"USERIDN_COMPL", "U4"},
        {"NAME_OKWORK", "Н5"}, {"DT_OKWORK", "01.03.2024 10:00:05"}, {"USERIDN_OKWORK", "U5"}};
    const QString columns = "STATUS, NAME, DT_INWROK, USERIDN, NAME_CANCELWORK, DT_CANCELWORK, USERIDN_CANCELWORK, "
                            "NAME_ASSEMBL, DT_ASSEMBL, USERIDN_ASSEMBL, NAME_COMPL, DT_COMPL, USERIDN_COMPL, NAME_OKWORK, "
                            "DT_OKWORK, USERIDN_OKWORK";
    const QString n = "<null>";
    // The groups must be joined in the order of the column list: work, cancel, assembl, rework,
    // complete.
    const QStringList work{"Н1", "2024-03-01 10:00:01", "U1"}, cancel{"Н2", "2024-03-01 10:00:02", "U2"},
        assembl{"Н3", "2024-03-01 10:00:03", "U3"}, rework{"Н4", "2024-03-01 10:00:04", "U4"},
        complete{"Н5", "2024-03-01 10:00:05", "U5"}, none{n, n, n};
    struct Case {
        const char* status;
        const char* autoAssembl;
        QStringList expected;
    };
    // НАДОРАБОТКУ_ stamps the cancel group and НАДОРАБОТКУ the rework group, though both are
    // stored under one state. With AUTOASSEMBL at 1 a completion also fills the work and assembl
    // groups, which stay NULL when it is 0.
    const std::vector<Case> cases{
        {"ВРАБОТЕ", "0", QStringList{"ВРАБОТЕ"} + work + none + none + none + none},
        {"НОВЫЙ", "0", QStringList{"НОВЫЙ"} + none + cancel + none + none + none},
        {"НАДОРАБОТКУ_", "0", QStringList{"НАДОРАБОТКУ"} + none + cancel + none + none + none},
        {"СБОРКА", "0", QStringList{"СБОРКА"} + none + none + assembl + none + none},
        {"НАДОРАБОТКУ", "0", QStringList{"НАДОРАБОТКУ"} + none + none + none + rework + none},
        {"ЗАВЕРШЕН", "0", QStringList{"ЗАВЕРШЕН"} + none + none + none + none + complete},
        {"ЗАВЕРШЕН", "1", QStringList{"ЗАВЕРШЕН"} + work + none + assembl + none + complete},
    };
    int number = 300;
    for (const Case& c : cases) {
        const QString num = QString::number(++number);
        AddDocument(server.db(), kReceipt, kDate, num, "СБОРКА", {{"IDDEV", "A"}});
        auto fields = stamps;
        fields.emplace_back("AUTOASSEMBL", c.autoAssembl);
        const QString status = QString::fromUtf8(c.status);
        const bool completing = status == "ЗАВЕРШЕН" || status == "НАДОРАБОТКУ";
        EXPECT_EQ(setStatus("A", line(status, num, "A", fields), completing ? QStringList{kEmptyUpload} : QStringList{}),
                  QStringList({kCommit}))
            << c.status;
        EXPECT_EQ(header(num, columns), c.expected) << c.status << " AUTOASSEMBL " << c.autoAssembl;
        EXPECT_EQ(header(num, "AUTOASSEMBL"), QStringList({c.autoAssembl})) << c.status;
    }
    // Any other status is taken and changes nothing.
    AddDocument(server.db(), kReceipt, kDate, "399", "СБОРКА", {{"IDDEV", "B"}});
    // An unknown status gets the commit line even from A while B holds the document. The stamps
    // sent along are not stored either.
    EXPECT_EQ(setStatus("A", line("ПРОЧЕЕ", "399", "A", stamps)), QStringList({kCommit}));
    EXPECT_EQ(header("399", "STATUS, IDDEV, NAME"), QStringList({"СБОРКА", "B", n}));
}

TEST_F(DocumentStatus, CompletionValuesOfOrdersAndBarcodes) {
    AddDocument(server.db(), "ЗАКАЗ", kDate, "1", "ВРАБОТЕ", {{"IDDEV", "A"}, {"DOCBARCODE", "B-OLD"}});
    AddDocument(server.db(), kReceipt, kDate, "2", "ВРАБОТЕ", {{"IDDEV", "A"}, {"DOCBARCODE", "B-OLD"}});
    // Tries three special values: an empty DOCBARCODE keeps the stored B-OLD, the word null as
    // DT_OKWORK is stored as NULL, and SUMPAYAVANS is kept because the type is ЗАКАЗ.
    const std::vector<std::pair<QString, QString>> order{{"TYPE", "ЗАКАЗ"}, {"DATE", kDate}, {"NUMBER", "1"}, {"IDDEV", "A"},
                                                         {"SUMPAYAVANS", "150.5"}, {"DOCBARCODE", ""},
                                                         {"DT_OKWORK", "null"}, {"NUM_PACK", "3"}};
    // The order sends one more line after its empty upload; the receipt below sends none.
    EXPECT_EQ(setStatus("A", StatusLine("ЗАВЕРШЕН", order), {kEmptyUpload, "NOTHING TO PAY"}), QStringList({kCommit}));
    EXPECT_EQ(header("1", "STATUS, SUMPAYAVANS, DOCBARCODE, DT_OKWORK, NUM_PACK"),
              QStringList({"ЗАВЕРШЕН", "150.5", "B-OLD", "<null>", "3"}));
    EXPECT_EQ(setStatus("A", line("ЗАВЕРШЕН", "2", "A", {{"DOCBARCODE", "B-NEW"}, {"SUMPAYAVANS", "9"}}), {kEmptyUpload}),
              QStringList({kCommit}));
    // The receipt sent 9 as SUMPAYAVANS, but the column reads 0: the sum is taken from orders
    // only. A barcode that is not empty does replace the old one.
    EXPECT_EQ(header("2", "DOCBARCODE, SUMPAYAVANS"), QStringList({"B-NEW", "0"}));
}

TEST_F(DocumentStatus, MissingDocumentAndOneMadeOnTheTerminal) {
    for (const char* status : {"ВРАБОТЕ", "ЗАВЕРШЕН", "НОВЫЙ"})
        EXPECT_EQ(setStatus("A", line(status, "404", "A"), {kEmptyUpload}), QStringList({kNoDocument})) << status;
    // None of the three refused steps may have created the document it asked for.
    EXPECT_EQ(server.db().count("DOC_HEADER"), 0);

    // NEW_DOC at 1 lets a completion create the document when the number is not found.
    const QString made = line("ЗАВЕРШЕН", "500", "A",
                              {{"NEW_DOC", "1"}, {"PROJECT", "П1"}, {"PACK", "0"}, {"NUM_PACK", "2"},
                               {"CMT", "с терминала"}, {"NAME_OKWORK", "Иванов"}, {"USERIDN", ""},
                               {"TRADEPOINT", "ТТ1"}, {"CAR_NUM", "AA1234"}});
    EXPECT_EQ(setStatus("A", made, {kEmptyUpload}), QStringList({kCommit}));
    // Shows what the new row holds for fields not sent: NEW_GOODS is 1, DOCBARCODE is an empty
    // string and WAREHOUSE_IN is NULL. USERIDN was sent empty and stays empty, not NULL.
    EXPECT_EQ(header("500", "STATUS, NEW_DOC, NEW_GOODS, PROJECT, NUM_PACK, CMT, NAME_OKWORK, USERIDN, TRADEPOINT, "
                            "CAR_NUM, IDDEV, DOCBARCODE, WAREHOUSE_IN, DATE"),
              QStringList({"ЗАВЕРШЕН", "1", "1", "П1", "2", "с терминала", "Иванов", "", "ТТ1", "AA1234", "A", "",
                           "<null>", "2024-03-05 14:07:09"}));
    // Work steps do not register documents.
    EXPECT_EQ(setStatus("A", line("СБОРКА", "501", "A", {{"NEW_DOC", "1"}})), QStringList({kNoDocument}));
}

TEST_F(DocumentStatus, ErrorsRollBackAndTheReplyNamesTheStatement) {
    AddDocument(server.db(), kReceipt, kDate, "1", "НОВЫЙ");
    // February has no 31st, so the time cannot be converted. The reply quotes the text as it was
    // sent and names no statement, unlike the key failure below.
    EXPECT_EQ(setStatus("A", line("ВРАБОТЕ", "1", "A", {{"DT_INWROK", "31.02.2024 10:00:00"}})),
              QStringList({"<ROLLBACK_SETDOCSTATUS>'31.02.2024 10:00:00' is not a valid date and time</ROLLBACK_SETDOCSTATUS>"}));
    // A terminal the database does not know: the update fails on its key.
    const QStringList failed = setStatus("C", line("ВРАБОТЕ", "1", "C"));
    // The error and the SQL text are parted by a carriage return but count as one reply line. The
    // size is asserted first because failed[0] is read next.
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed[0].startsWith("<ROLLBACK_SETDOCSTATUS>FOREIGN KEY constraint failed</ROLLBACK_SETDOCSTATUS>\r"
                                     "update DOC_HEADER set AUTOASSEMBL = ?"))
        << failed[0].toStdString();
    // Checked after both failures: neither the bad time nor the unknown terminal may have moved
    // the document.
    EXPECT_EQ(header("1", "STATUS, IDDEV"), QStringList({"НОВЫЙ", "<null>"}));
}

// Both terminals ask for the same 20 documents in the same order. Of the two requests for one
// document, the first finds НОВЫЙ and wins, the other finds ВРАБОТЕ and is refused, so 40 requests
// must give 20 commits and 20 refusals.
TEST_F(DocumentStatus, TwoTerminalsRacingForOneDocumentOneWins) {
    constexpr int kDocuments = 20;
    for (int i = 0; i < kDocuments; ++i) AddDocument(server.db(), kReceipt, kDate, QString::number(600 + i), "НОВЫЙ");
    std::atomic<int> commits{0}, refusals{0};
    std::vector<std::thread> terminals;
    for (const char* device : {"A", "B"}) {
        terminals.emplace_back([&, device] {
            for (int i = 0; i < kDocuments; ++i) {
                const QStringList replies = server.exchange(
                    QStringLiteral("SETDOCSTATUS_") + device, {line("ВРАБОТЕ", QString::number(600 + i), device)});
                // The raw exchange still has the greeting and the ready line in front, so the
                // answer is at index 2. Any other answer, or none, raises neither counter and
                // fails the totals.
                if (replies.value(2) == kCommit) ++commits;
                else if (replies.value(2).startsWith("<BLOCK_SETDOCSTATUS>ВРАБОТЕ")) ++refusals;
            }
        });
    }
    for (auto& t : terminals) t.join();
    EXPECT_EQ(commits, kDocuments);
    EXPECT_EQ(refusals, kDocuments);
}

TEST_F(DocumentStatus, AssemblAndPollHandTheStatusLineOver) {
    AddDocument(server.db(), kReceipt, kDate, "1", "НОВЫЙ");
    EXPECT_EQ(server.exchange("ASSEMBL_A", {line("ВРАБОТЕ", "1", "A")}),
              QStringList({"ZELDAR", "ASSEMBL_A", "READY_ASSEMBL_A", kCommit}));
    // <STATUSNULL> means the terminal has no step to report, so nothing follows the ready line.
    EXPECT_EQ(server.exchange("ASSEMBL_A", {"<STATUSNULL>"}), QStringList({"ZELDAR", "ASSEMBL_A", "READY_ASSEMBL_A"}));
    // A failed step comes back in ERR_COUNT tags here, not in the ROLLBACK tags of SETDOCSTATUS.
    EXPECT_EQ(server.exchange("ASSEMBL_A", {line("СБОРКА", "1", "A", {{"DT_ASSEMBL", "x"}})}),
              QStringList({"ZELDAR", "ASSEMBL_A", "READY_ASSEMBL_A", "<ERR_COUNT>'x' is not a valid date and time</ERR_COUNT>"}));

    // The poll answers GETNEWDOC without the device suffix, then the count of documents, and only
    // then the reply to the status line.
    const QStringList poll = server.exchange("GETNEWDOC_A", {line("СБОРКА", "1", "A")});
    EXPECT_EQ(poll.value(0), "ZELDAR");
    EXPECT_EQ(poll.value(1), "GETNEWDOC");
    EXPECT_TRUE(poll.value(2).startsWith("<COUNT_DOC_IN>")) << poll.value(2).toStdString();
    EXPECT_EQ(poll.mid(3), QStringList({kCommit}));
    EXPECT_EQ(header("1", "STATUS"), QStringList({"СБОРКА"}));
}

// Interface variant 777: a failed completion is marked on the document, a later step
// clears the mark.
TEST_F(DocumentStatus, FailedCompletionIsMarkedInVariant777) {
    // Written straight into the database while the server runs; the completion below must already
    // follow it.
    server.db().exec("update SETTING set iface = 777");
    AddDocument(server.db(), kReceipt, kDate, "1", "ВРАБОТЕ", {{"IDDEV", "A"}});
    const QString complete = line("ЗАВЕРШЕН", "1", "A", {{"USERIDN_OKWORK", "U5"}});
    // X is no number, so the upload fails after the step itself was accepted. That is why two
    // lines come back, the commit and then the rollback.
    const QStringList failed = setStatus("A", complete, {"<COUNT>X</COUNT>"});
    ASSERT_EQ(failed.size(), 2);
    EXPECT_EQ(failed[0], kCommit);
    EXPECT_TRUE(failed[1].startsWith("<ROLLBACK_SETDOCSTATUS>'X' is not a valid integer value</ROLLBACK_SETDOCSTATUS>"));
    // ERROR_USERIDN comes from the USERIDN_OKWORK sent with the completion. ERROR_DATE is only
    // tested for not being NULL, since its value is not known beforehand; the expression reads as
    // 1.
    EXPECT_EQ(header("1", "STATUS, ERROR_TEXT, ERROR_USERIDN, ERROR_DATE is not null"),
              QStringList({"ЗАВЕРШЕНСОШИБКОЙ", "'X' is not a valid integer value", "U5", "1"}));

    // From the failed state taking into work is refused, assembling is not, and clears the mark.
    EXPECT_EQ(setStatus("B", line("ВРАБОТЕ", "1", "B")).value(0).left(37), "<BLOCK_SETDOCSTATUS>ЗАВЕРШЕНСОШИБКОЙ<");
    EXPECT_EQ(setStatus("A", line("СБОРКА", "1", "A")), QStringList({kCommit}));
    EXPECT_EQ(header("1", "STATUS, ERROR_TEXT, ERROR_USERIDN, ERROR_DATE"),
              QStringList({"СБОРКА", "<null>", "<null>", "<null>"}));
}

// Whether a failed completion is marked follows the setting as it is now, not as an earlier
// command of the process found it.
TEST_F(DocumentStatus, TheFailureMarkFollowsTheSettingOfTheMoment) {
    AddDocument(server.db(), kReceipt, kDate, "1", "ВРАБОТЕ", {{"IDDEV", "A"}});
    AddDocument(server.db(), kReceipt, kDate, "2", "ВРАБОТЕ", {{"IDDEV", "A"}});
    EXPECT_EQ(server.exchange("GETNEWDOC_A", {"<STATUSNULL>"}).size(), 3);  // read while the variant is another
    server.db().exec("update SETTING set iface = 777");
    EXPECT_EQ(setStatus("A", line("ЗАВЕРШЕН", "1", "A"), {"<COUNT>X</COUNT>"}).value(1).left(23), "<ROLLBACK_SETDOCSTATUS>");
    EXPECT_EQ(header("1", "STATUS, ERROR_TEXT"), QStringList({"ЗАВЕРШЕНСОШИБКОЙ", "'X' is not a valid integer value"}));
    server.db().exec("update SETTING set iface = 0");
    // Uses the other completing step, so both are covered. With the variant back at 0 the failure
    // leaves the document in ВРАБОТЕ and writes no error text.
    EXPECT_EQ(setStatus("A", line("НАДОРАБОТКУ", "2", "A"), {"<COUNT>X</COUNT>"}).value(1).left(23), "<ROLLBACK_SETDOCSTATUS>");
    EXPECT_EQ(header("2", "STATUS, ERROR_TEXT"), QStringList({"ВРАБОТЕ", "<null>"}));
}

// Leaves the setting as the new database has it. The document stays in ВРАБОТЕ, where the table
// lets its terminal try the completion again.
TEST_F(DocumentStatus, FailedCompletionIsNotMarkedInOtherVariants) {
    AddDocument(server.db(), kReceipt, kDate, "1", "ВРАБОТЕ", {{"IDDEV", "A"}});
    const QStringList failed = setStatus("A", line("ЗАВЕРШЕН", "1", "A"), {"<COUNT>X</COUNT>"});
    EXPECT_EQ(failed.value(1).left(23), "<ROLLBACK_SETDOCSTATUS>");
    EXPECT_EQ(header("1", "STATUS, ERROR_TEXT"), QStringList({"ВРАБОТЕ", "<null>"}));
}

// ---- confirmation

class Confirmation : public DocumentStatus {
protected:
    // The command always ends in _1, which is none of the terminals added in SetUp. Whether the
    // step is taken depends on the IDDEV inside the status line.
    QStringList confirm(const QString& statusLine) {
        QStringList lines = server.exchange("SETDOCOKSTATUS_1", {statusLine});
        EXPECT_EQ(lines.mid(0, 2), QStringList({"ZELDAR", "<READY_SETDOCOKSTATUS>"}));
        return lines.mid(2);
    }
};

// Follows one document through three confirmations: B is refused while A holds it, A completes it,
// and then B may change it because it is completed. No upload is sent, not even with ЗАВЕРШЕН.
TEST_F(Confirmation, OnlyTheHolderUnlessCompletedOrInRework) {
    AddDocument(server.db(), kReceipt, kDate, "1", "ВРАБОТЕ", {{"IDDEV", "A"}, {"NAME", "Иванов"}});
    const auto complete = [](const QString& device) {
        return line("ЗАВЕРШЕН", "1", device, {{"NAME_OKWORK", "Н5"}, {"DT_OKWORK", "01.03.2024 10:00:05"}, {"USERIDN_OKWORK", "U5"}});
    };
    EXPECT_EQ(confirm(complete("B")), QStringList({"<BLOCK_SETDOCOKSTATUS>ВРАБОТЕ</BLOCK_SETDOCOKSTATUS>"
                                                   "<NAME_SETDOCOKSTATUS>Иванов на ТСД с ИД A</NAME_SETDOCOKSTATUS>"}));
    EXPECT_EQ(confirm(complete("A")), QStringList({"<COMMIT_SETDOCOKSTATUS>"}));
    EXPECT_EQ(header("1", "STATUS, NAME_OKWORK, DT_OKWORK, USERIDN_OKWORK, IDDEV"),
              QStringList({"ЗАВЕРШЕН", "Н5", "2024-03-01 10:00:05", "U5", "A"}));
    // A completed document takes any terminal's step, and that terminal holds it then.
    EXPECT_EQ(confirm(line("НОВЫЙ", "1", "B", {{"NAME_CANCELWORK", "Н2"}})), QStringList({"<COMMIT_SETDOCOKSTATUS>"}));
    // SETDOCSTATUS refuses the same move from ЗАВЕРШЕН to НОВЫЙ; a confirmation takes it.
    EXPECT_EQ(header("1", "STATUS, NAME_CANCELWORK, IDDEV"), QStringList({"НОВЫЙ", "Н2", "B"}));
    EXPECT_EQ(confirm(line("ВРАБОТЕ", "404", "B")), QStringList({kNoDocument}));
}

TEST_F(Confirmation, ADocumentWithoutTerminalAcceptsOnlyATerminalWithoutId) {
    AddDocument(server.db(), kReceipt, kDate, "1", "СБОРКА", {{"NAME", "Иванов"}, {"NAME_ASSEMBL", "Сборщик"}});
    EXPECT_EQ(confirm(line("СБОРКА", "1", "A")), QStringList({"<BLOCK_SETDOCOKSTATUS>СБОРКА</BLOCK_SETDOCOKSTATUS>"
                                                              "<NAME_SETDOCOKSTATUS>Сборщик на ТСД с ИД </NAME_SETDOCOKSTATUS>"}));
    // An empty IDDEV matches a document whose IDDEV is NULL, and the column stays NULL afterwards.
    // Unlike SETDOCSTATUS, a confirmation keeps the underscore in the stored state.
    EXPECT_EQ(confirm(line("НАДОРАБОТКУ_", "1", "", {{"USERIDN_CANCELWORK", "U2"}})), QStringList({"<COMMIT_SETDOCOKSTATUS>"}));
    // Stored as sent, with the cancel group.
    EXPECT_EQ(header("1", "STATUS, USERIDN_CANCELWORK, IDDEV"), QStringList({"НАДОРАБОТКУ_", "U2", "<null>"}));
}

// In SETDOCSTATUS the word null clears DT_OKWORK; here it is a conversion error. The document is
// already completed, so the missing holder cannot be what stops the step.
TEST_F(Confirmation, TheWordNullIsNoTime) {
    AddDocument(server.db(), kReceipt, kDate, "1", "ЗАВЕРШЕН");
    EXPECT_EQ(confirm(line("ЗАВЕРШЕН", "1", "A", {{"DT_OKWORK", "null"}})),
              QStringList({"<ROLLBACK_SETDOCOKSTATUS>'null' is not a valid date and time</ROLLBACK_SETDOCOKSTATUS>"}));
}

// ---- packs

class Packs : public DocumentStatus {
protected:
    // The base part has to run first, since the goods are added to the database of the started
    // server. Every pack request names G1.
    void SetUp() override {
        DocumentStatus::SetUp();
        AddGoods(server.db(), "G1");
    }
    // The document is the same each time, so NUM alone makes a pack distinct. The prefix becomes
    // the first digits of the barcode.
    static QString request(const QString& num, const QString& prefix = "29") {
        return Tags({{"TYPE", kReceipt}, {"DATE", kDate}, {"NUMBER", "1"}, {"NUM", num}, {"PERSONAL", "Иванов"},
                     {"IDN_GOODS", "G1"}, {"IDDEV", "A"}, {"PRF", prefix}});
    }
    // Plays one whole pack exchange. A lost line is recorded as an empty string, which keeps the
    // pack reply at index 2.
    QStringList pack(const QString& requestLine, const QString& answer) {
        TerminalClient c(server.port());
        QStringList lines{c.readLine().value_or(""), };
        c.sendLine("GETNEWPACK_A");
        lines << c.readLine().value_or("");
        c.sendLine(requestLine);
        lines << c.readLine().value_or("");
        // A null QString stands for a terminal that vanishes: the connection is closed without an
        // answer. An empty but not null string would be sent as a line.
        if (!answer.isNull()) c.sendLine(answer);
        else c.close();
        // Reading until the server closes lets it finish with the answer before the caller looks
        // at the database. Anything it still sends becomes a fourth entry.
        const QString rest = QString::fromStdString(c.readToClose());
        if (!rest.isEmpty()) lines << rest.trimmed();
        return lines;
    }
};

TEST_F(Packs, BarcodeFromTheNewIdKeptOnlyWhenConfirmed) {
    // Sets SQLite's AUTOINCREMENT counter to 56, so the next id is 57. The barcode is then prefix
    // 29, the id padded to ten digits as 0000000057, and an EAN-13 check digit: 2 + 3*9 + 5 + 3*7
    // = 55, and 5 more reach 60.
    server.db().exec("insert into sqlite_sequence (name, seq) values ('DOC_PACK', 56)");
    EXPECT_EQ(pack(request("1"), "DOC_PACK_OK"),
              QStringList({"ZELDAR", "<READY_GETNEWPACK>", "<COMMIT_GETNEWPACK>57</COMMIT_GETNEWPACK><BARCODE>2900000000575</BARCODE>"}));
    EXPECT_EQ(server.db().rows("select IDN, NUM, BARCODE, NAME, IDDEV, IDN_GOODS, DATE from DOC_PACK"),
              QList<QStringList>({{"57", "1", "2900000000575", "Иванов", "A", "G1", "2024-03-05 14:07:09"}}));

    // Not confirmed, or the terminal gone: the pack goes and its id is not given again.
    EXPECT_EQ(pack(request("2"), "NO").value(2).left(23), "<COMMIT_GETNEWPACK>58</");
    pack(request("3"), QString());
    EXPECT_EQ(pack(request("4"), "DOC_PACK").value(2).left(23), "<COMMIT_GETNEWPACK>60</");
    // Ids 58 and 59 went to the refused pack and the vanished terminal and are not reused.
    // DOC_PACK confirms a pack just as DOC_PACK_OK does.
    EXPECT_EQ(server.db().rows("select IDN, NUM from DOC_PACK order by IDN"), QList<QStringList>({{"57", "1"}, {"60", "4"}}));

    // One pack per number of a document.
    const QStringList twice = pack(request("1"), "DOC_PACK");
    // Number 1 is already stored for this document, so the second request fails before there is
    // anything to confirm.
    EXPECT_TRUE(twice.value(2).startsWith("<ROLLBACK_GETNEWPACK>UNIQUE constraint failed")) << twice.value(2).toStdString();
    const QStringList badPrefix = pack(request("5", "2X"), "DOC_PACK");
    EXPECT_EQ(badPrefix.value(2), "<ROLLBACK_GETNEWPACK>'2X' is not a valid integer value</ROLLBACK_GETNEWPACK>");
    EXPECT_EQ(server.db().count("DOC_PACK"), 2);
}

// While a terminal has not yet confirmed its pack, the embedded database is not held:
// other terminals write at once, and the pack is kept only once confirmed.
TEST_F(Packs, AnUnconfirmedPackHoldsNoWriteLock) {
    // This terminal stops halfway: it has its id and barcode but has not confirmed. The steps are
    // written out because pack() would run the exchange to its end.
    TerminalClient slow(server.port());
    ASSERT_EQ(slow.readLine(), QString("ZELDAR"));
    slow.sendLine("GETNEWPACK_A");
    ASSERT_EQ(slow.readLine(), QString("<READY_GETNEWPACK>"));
    slow.sendLine(request("1"));
    ASSERT_TRUE(slow.readLine().value_or("").startsWith("<COMMIT_GETNEWPACK>"));
    // The terminal thinks it over; meanwhile another one creates and confirms its pack.
    EXPECT_TRUE(pack(request("2"), "DOC_PACK").value(2).startsWith("<COMMIT_GETNEWPACK>"));
    // A second connection to the same database file. If the server held a write lock for the
    // waiting terminal, the insert below could not go through.
    TestDatabase own(server.process().home());
    own.exec("insert into sqlite_sequence (name, seq) select 'X', 0");  // a plain write goes through
    // Only the other terminal's pack is counted; the waiting one is not in the table yet.
    EXPECT_EQ(server.db().count("DOC_PACK"), 1);
    slow.sendLine("DOC_PACK");
    // Waits for the server to end the exchange, so that the pack is stored before the rows are
    // read. Number 1 comes first by IDN: its id was given earlier although its row was kept later.
    EXPECT_TRUE(slow.closedByServer());
    EXPECT_EQ(server.db().rows("select NUM from DOC_PACK order by IDN"), QList<QStringList>({{"1"}, {"2"}}));
}

// Twelve terminals ask at once for numbers 10 to 21. Each looks up the id it was told and must
// find its own number there, so a shared or swapped id shows as a mismatch.
TEST_F(Packs, ParallelRequestsEachGetTheirOwnId) {
    std::vector<std::thread> terminals;
    std::atomic<int> mismatches{0};
    for (int i = 0; i < 12; ++i) {
        terminals.emplace_back([&, i] {
            const QString reply = pack(request(QString::number(10 + i)), "DOC_PACK").value(2);
            // Cuts the id out of the reply: <COMMIT_GETNEWPACK>57</COMMIT_GETNEWPACK> gives 57.
            const QString id = reply.section("<COMMIT_GETNEWPACK>", 1).section("</", 0, 0);
            // Each thread opens its own connection, because Qt allows a database connection to be
            // used only in the thread that created it.
            TestDatabase own(server.process().home());
            if (own.value("select NUM from DOC_PACK where IDN = ?", {id}) != QString::number(10 + i)) ++mismatches;
        });
    }
    for (auto& t : terminals) t.join();
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(server.db().count("DOC_PACK"), 12);
}

}  // namespace
