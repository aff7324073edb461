// Every command of the built-in table, in every form its rules accept, against the real
// server: the line reaches its row, and the row's handler answers it with a line of its
// own command (not silence, not only the frame's ready line).

#include "handlers/install.h"
#include "support/document_fixture.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace zldr;
using namespace zldr::test;

namespace {

const QString kDate = "05.03.2024 14:07:09";

// What a command is sent after its command line, and what its handler answers first.
struct Expected {
    QStringList requests;
    QString answer;  // a pattern the handler's first line matches
};

// By row name. A row missing here fails the walk: a new command needs its entry.
const QHash<QString, Expected>& expectations() {
    const QString unknownDocument = Tags({{"TYPE", "ПРИХОД"}, {"DATE", kDate}, {"NUMBER", "404"}, {"IDDEV", "T1"}});
    static const QHash<QString, Expected> e{
        {"TESTCONNECTION", {{}, "^TESTCONNECTION(_ТДАА)?$"}},
        {"LOGIN_CORRECT_DT", {{}, "^<OUTER_DT>"}},
        {"GETNEWPRICEGOODS", {{""}, "^<NOIDN_GETNEWPRICEGOODS>"}},
        {"GETNEWPRICEFORDOC", {{Tags({{"TYPE", "ПРИХОД"}, {"DATE", kDate}, {"NUMBER", "404"}})}, "GETNEWPRICEFORDOC"}},
        {"GETNEWPRICEFORNEW_DOC", {{""}, "^(ALL_GETNEWPRICEFORNEW_DOC|NONE_GOODS)$"}},
        {"GETGOODSBYNAME", {{Tags({{"NAME", "Товар"}})}, "^<SN>0</SN><NAME>Товар G1</NAME>"}},
        {"SETDOCSTATUS", {{StatusLine("ВРАБОТЕ", {}) + unknownDocument}, "^<BLOCK_SETDOCOKSTATUS>"}},
        {"SETNEWLIFE",
         {{Tags({{"DDLIFE", "01"}, {"MMLIFE", "02"}, {"YYYYLIFE", "2030"}, {"PERSONAL", "P1"}, {"IDN_GOODS", "G1"},
                 {"IDN_WAREHOUSE", "W1"}})},
          "^<COMMIT_SETNEWLIFE>"}},
        {"SETPRINTLIFE",
         {{Tags({{"PERSONAL", "P1"}, {"IDN_GOODS", "G1"}, {"IDN_WAREHOUSE", "W1"}, {"PERSONAL_DATE", kDate}})},
          "^<(COMMIT|NO)_SETPRINTLIFE>"}},
        {"GETGOODS_LIFE", {{Tags({{"IDDEV", "T1"}, {"IDN_WAREHOUSE", "W1"}})}, "^<COMMIT_GETGOODS_LIFE>"}},
        {"GETNEWPACK",
         {{Tags({{"TYPE", "ПРИХОД"}, {"DATE", kDate}, {"NUMBER", "1"}, {"NUM", "1"}, {"PRF", "2"}, {"IDN_GOODS", "G1"},
                 {"PERSONAL", "P1"}}),
           "x"},
          "^<COMMIT_GETNEWPACK>"}},
        {"SETDOCOKSTATUS", {{StatusLine("ВРАБОТЕ", {}) + unknownDocument}, "^<BLOCK_SETDOCOKSTATUS>"}},
        {"WARDEF", {{Tags({{"IMEI", "T1"}, {"IDN_WAREHOUSE", "W1"}})}, "^<COMMIT_WARDEF>$"}},
        {"GETNEWDOC", {{Tags({{"ADDRESSIN", ""}}), "<STATUSNULL>"}, "^GETNEWDOC"}},
        {"GET_GOODS_INV", {{""}, "^<LINENUM>1</LINENUM><P>1</P><IDN>G1</IDN>"}},
        {"GET_GOODS_LEFTOVER", {{""}, "^<LINENUM>|^<ALL_GOODS_LEFTOVER>$"}},
        {"GET_PIN", {{Tags({{"IDN_GOODS_GROUP", "4321"}})}, "^\\d{12}$"}},
        {"GET_CAN_RETURN", {{""}, "^<CAN_RETURN>"}},
        {"ASSEMBL", {{StatusLine("ВРАБОТЕ", {}) + unknownDocument}, "^<BLOCK_SETDOCOKSTATUS>"}},
        {"GOODS_LOAD", {{Tags({{"IDN", "G1"}, {"BARCODE", "4600"}, {"ARTICUL", "ART1"}})}, "^<COUNT>\\d+</COUNT>$"}},
        {"GOODS_PRICECHECK", {{""}, "^COMMIT_GOODS_PRICECHECK"}},
        {"SNSTORY", {{""}, "^<ALL_SNSTORY>$"}},
        {"DOWNLOAD", {{"", ""}, "^<COUNT>\\d+</COUNT>$|^PREPARE_TRADEPOINT$"}},
    };
    return e;
}

// A command line the rule accepts. The log-in commands carry their values in it.
QString lineFor(const CommandRow& row, const MatchRule& rule) {
    if (row.name == "LOGIN_PERSONAL")
        return "<LOGIN_PERSONAL>" + Tags({{"IMEMI", "T9"}, {"INOUT", "1"}, {"MODEL", "m"}}) + "</LOGIN_PERSONAL>";
    if (row.name == "LOGIN_CORRECT_DT")
        return "<LOGIN_CORRECT_DT>" + Tags({{"OUTER_DT", kDate}, {"OUTER_ID", "1"}}) + "</LOGIN_CORRECT_DT>";
    switch (rule.kind) {
    case Match::Exact: return rule.text;
    case Match::Prefix: return rule.text + (rule.text.endsWith(u'_') ? "T1" : "_T1");
    case Match::At5: return "0000" + rule.text + "T1";
    }
    return {};
}

// The lines the frame writes before the handler's.
int frameLines(Frame frame) {
    switch (frame) {
    case Frame::Database: return 1;  // "<READY_X>"
    case Frame::Wardef:
    case Frame::Assembl: return 2;  // the echo and the ready line
    case Frame::Alone:
    case Frame::Download: return 0;
    }
    return 0;
}

TEST(CommandTable, EveryCommandOfTheTableIsAnsweredByItsHandler) {
    DocumentServer server;
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    TestDatabase& db = server.db();
    AddDevice(db, "T1", "ТДАА", {{"SOFT_VER", "1.4.276"}});
    AddGoods(db, "G1", "ART1", "4600");
    db.exec("insert into WAREHOUSE (IDN, NM, TTYPE) values ('W1', 'Склад', 0)");
    db.exec("insert into PERSONAL (IDN, CODE, NAME) values ('P1', '1', 'Иванова')");
    db.exec("update SETTING set PIN = '4321'");

    const std::shared_ptr<const CommandTable> table = BuiltInCommands();
    for (const CommandRow& row : table->rows()) {
        // The work-period record has no reply: its handler is seen in the database.
        if (row.name == "LOGIN_PERSONAL") {
            const QString line = lineFor(row, row.rules.front());
            ASSERT_EQ(table->find(line), &row);
            EXPECT_EQ(server.exchange(line), QStringList({"ZELDAR"}));
            EXPECT_EQ(db.value("select DT_IN is not null from DEV where IDN = 'T9'"), "1");
            continue;
        }
        ASSERT_TRUE(expectations().contains(row.name)) << "no expectation for the command " << row.name.toStdString();
        const Expected& expected = expectations()[row.name];
        const QRegularExpression answer(expected.answer);
        for (const MatchRule& rule : row.rules) {
            const QString line = lineFor(row, rule);
            ASSERT_EQ(table->find(line), &row) << line.toStdString() << " does not reach " << row.name.toStdString();
            const QStringList reply = server.exchange(line, expected.requests);
            const QStringList handlerLines = reply.mid(1 + frameLines(row.frame));
            ASSERT_FALSE(handlerLines.isEmpty()) << line.toStdString() << ": " << reply.join('\n').toStdString();
            EXPECT_TRUE(answer.match(handlerLines.first()).hasMatch())
                << line.toStdString() << ": " << reply.join('\n').toStdString();
        }
    }
}

}  // namespace
