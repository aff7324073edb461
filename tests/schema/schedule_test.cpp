#include "schema/db_executor.h"
#include "schema/schedule.h"
#include "schema/worker.h"

#include "support/schema_support.h"
#include "support/simulated_catalog.h"

#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zldr;
using namespace zldr::schema;
using zldr::test::SimulatedCatalog;
using zldr::test::SimulatedDatabase;

namespace {

// The log of a cycle in which no group had anything to report. In a cycle with work the groups'
// lines come before "YES".
const QStringList kCycleLines = {"BEGIN_Test_Connect", "YES", "END_Test_Connect"};

using zldr::test::text;

QStringList loggedSteps(const QStringList& log) {
    // The step name is what stands between the prefix and the carriage return. Lines of another
    // form, such as the cycle lines, give no match and are skipped.
    static const QRegularExpression re(QStringLiteral("^Ошибка обновления ([^\r]*)\r"));
    QStringList steps;
    for (const QString& line : log)
        if (const auto m = re.match(line); m.hasMatch()) steps << m.captured(1);
    return steps;
}

// The ids of the schedule table, in its order, with the accounting-side tables first, the
// CODE_ACSYS column right after group 20 and the index groups last.
QStringList expectedIds() {
    QStringList ids = {"acc_GOODS", "acc_BARCODES", "acc_DOC_HEADER", "acc_DOC_LINE", "acc_PERSONAL", "acc_MERCHA"};
    for (int n = 1; n <= 69; ++n) {
        if (n == 11) {
            ids << QStringList{"11a", "11b", "11c", "11d", "11e", "11f", "11g"};
            continue;
        }
        ids << QString::number(n);
        if (n == 20) ids << "20a";
    }
    return ids << QStringList{"ix_GOODS_LIFE_GOODS", "ix_DOC_LINE_SN_KEY", "ix_DOC_LINE_SN_GOODS", "ix_DOC_HEADER_STATUS",
                              "ix_BARCODES_BARCODE_NOCASE", "ix_DOC_LINE_NUMBER", "ix_GOODS_SHELF_LIFE_DATE",
                              "ix_GOODS_SHELF_LIFE_OTHER_DATE", "ix_GOODS_NAME", "ix_GOODS_NAME_RENEW"};
}

std::vector<Group> allTableGroups() {
    std::vector<Group> out;
    for (const Group& g : AllGroups())
        if (g.kind == GroupKind::Table && !g.sqliteOnly) out.push_back(g);
    return out;
}

TEST(Schedule, EveryIdOfTheTableOnceAndInOrder) {
    const std::vector<Group> groups = AllGroups();
    EXPECT_EQ(ScheduleIds(ScheduleOrder()), expectedIds());
    EXPECT_TRUE(MissingGroupIds(ScheduleOrder(), groups).isEmpty()) << text(MissingGroupIds(ScheduleOrder(), groups));
    EXPECT_TRUE(UnscheduledGroupIds(ScheduleOrder(), groups).isEmpty()) << text(UnscheduledGroupIds(ScheduleOrder(), groups));
    QStringList seen;
    for (const Group& g : groups) {
        EXPECT_FALSE(seen.contains(g.id)) << "declared twice: " << g.id.toStdString();
        seen << g.id;
    }

    // Row 11 is one entry, guarded by group 61; everything else is a group of its own.
    const Schedule s = MainSchedule();
    ASSERT_EQ(s.size(), 86u);
    int bundles = 0;
    for (const ScheduleEntry& e : s) {
        if (const auto* b = std::get_if<Bundle>(&e)) {
            ++bundles;
            EXPECT_EQ(b->unlessDone, "61");
            QStringList ids;
            for (const Group& g : b->groups) ids << g.id;
            EXPECT_EQ(ids, QStringList({"11a", "11b", "11c", "11d", "11e", "11f", "11g"}));
        }
    }
    EXPECT_EQ(bundles, 1);
    for (const char* id : {"acc_GOODS", "acc_BARCODES", "acc_DOC_HEADER", "acc_DOC_LINE", "acc_PERSONAL", "acc_MERCHA"}) {
        const auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.id == id; });
        ASSERT_NE(it, groups.end());
        EXPECT_TRUE(it->sqliteOnly) << id;
    }
}

// A schedule with an id that no unit declares is reported, not silently shortened.
TEST(Schedule, MissingGroupIsReported) {
    std::vector<Group> groups = AllGroups();
    // One id stands in the ordinary part of the schedule and one inside the bundle, so the ids of
    // a bundle have to be checked too.
    groups.erase(std::remove_if(groups.begin(), groups.end(), [](const Group& g) { return g.id == "20a" || g.id == "11d"; }),
                 groups.end());
    EXPECT_EQ(MissingGroupIds(ScheduleOrder(), groups), QStringList({"11d", "20a"}));
}

// ---- the whole SQLite schedule on a real file

struct TableLayout {
    const char* table;
    QStringList columns;
    bool accountingSide;  // the accounting side's table may hold further columns
};

// The final layouts of the SQL Server schedule, one list per table.
const std::vector<TableLayout>& finalLayouts() {
    // A column added by a create or a column group has to be entered here as well, since tables
    // without the accounting flag are compared exactly. For flagged tables the listed columns are
    // still required. The order within a list has no meaning.
    static const std::vector<TableLayout> layouts = {
        {"SETTING",
         {"IDN", "PRFX", "PART1", "LENPART1_INT", "LENPART1_FRACT", "PART2", "LENPART2_INT", "LENPART2_FRACT", "V_PART", "ZERO_PART",
          "PRFUSE", "wardef", "LOGIN_QR", "addressin", "addressout", "docout", "docoutnds", "IDN_ENT", "FTPSET", "FTPUSE", "FTPIP",
          "FTPPORT", "FTPLOGIN", "FTPPASSWD", "FTPDIR", "PRNSET", "PRNUSE", "PRNMDL", "PRNSD", "PRNECC", "iface", "USEUNITS", "VER",
          "VER_TEST", "PIN", "RISK_RULE1", "RISK_RULE2"},
         false},
        {"SETTING_BAR",
         {"PRFX", "PART1", "LENPART1_INT", "LENPART1_FRACT", "PART2", "LENPART2_INT", "LENPART2_FRACT", "V_PART", "ZERO_PART", "PRFUSE"},
         false},
        {"GOODS",
         {"IDN", "NAME", "PRICE", "PROJECT", "VENDOR", "ARTICUL", "IDN_GOODS_GROUP", "RISK", "TNGWGHT", "PRODUCT", "COUNTRY", "REF_1C",
          "SNAME", "SN", "BALANCE", "marga", "TNDS", "VNDS", "TTYPE", "LAST_DATE", "IDN_USER", "DT"},
         true},
        {"BARCODES", {"IDN", "BARCODE", "UNIT", "RATE", "OPT_UNIT"}, true},
        {"GOODS_GROUP", {"IDN", "IDN_PARENT", "NAME", "ARTICUL", "REF_1C"}, false},
        {"UNITS", {"IDN", "CODE", "NM", "SNM"}, false},
        {"BARCODES_UNIT", {"IDN", "BARCODE", "IDN_UNITS", "RATE", "IDN_UNITS_OPT"}, false},
        {"GOODS_WAREHOUSE",
         {"IDN", "IDN_GOODS", "IDN_WAREHOUSE", "PRICE", "BALANCE", "LBLKIND", "DISCNT_NM", "DISCNT_PRCNT", "DISCNT_PRICE", "DISCNT_DATE_B",
          "DISCNT_DATE_E", "OPT_PRICE", "OPT_COUNT", "NUM_BTN", "COUNTRY", "REF_1C", "last_idn_ent", "last_doc_num", "last_dt",
          "last_count", "inway_count_1", "inway_count_2"},
         false},
        {"GOODS_PRICECHECK",
         {"IDN", "TTYPE", "IDN_GOODS", "IDN_WAREHOUSE", "IDN_DEV", "ENTER_IDN", "ENTER_BARCODE", "ENTER_ARTICUL", "ENTER_NAME",
          "COUNT_ADD", "IDN_PERSONAL", "NAME_PERSONAL", "DATE_INS", "DATE_INS_TSD"},
         false},
        {"GOODS_WAREHOUSE_RISK", {"IDN", "IDN_GOODS", "IDN_WAREHOUSE"}, false},
        {"GOODS_ENT_RETURN", {"IDN", "IDN_GOODS", "IDN_ENT", "IDN_WAREHOUSE"}, false},
        {"ENT_WAREHOUSE_RETURN", {"IDN", "IDN_ENT", "IDN_WAREHOUSE"}, false},
        {"GOODS_LIFE", {"IDN", "IDN_GOODS_GROUP", "IDN_GOODS", "DISCNT_PRCNT", "CNT_DD", "REF_1C"}, false},
        {"GOODS_SHELF_LIFE",
         {"IDN", "IDN_WAREHOUSE", "IDN_GOODS", "LAST_DATE", "IDN_USER", "DT", "IDN_USER_PRINT", "DT_PRINT", "COUNT_PRINT",
          "WEIGHT_PRINT", "PRICECHECK", "LAST_DATE_PRINT"},
         false},
        {"GOODS_SHELF_LIFE_ARCH",
         {"IDN", "IDN_GOODS_SHELF_LIFE", "IDN_WAREHOUSE", "IDN_GOODS", "LAST_DATE", "IDN_USER", "DT", "IDN_USER_PRINT", "DT_PRINT",
          "COUNT_PRINT", "WEIGHT_PRINT", "PRICECHECK"},
         false},
        {"GOODS_SHELF_LIFE_USER",
         {"IDN", "IDN_WAREHOUSE", "IDN_USER", "IDN_GOODS", "LAST_DATE", "DT_BEGIN", "DT_END", "DT_PRINT", "COUNT_PRINT", "WEIGHT_PRINT",
          "PRICECHECK", "PRINT_FROM_1C"},
         false},
        {"GOODS_CHECK_LIFE", {"IDN", "TTYPE", "DD_LIFE", "IDN_WAREHOUSE", "IDN_GOODS_GROUP", "IDN_PERSONAL", "IDDEV", "DT"}, false},
        {"DOC_HEADER",
         {"TYPE", "DATE", "NUMBER", "STATUS", "USERIDN", "DOCBARCODE", "PROJECT", "NAME", "AUTOASSEMBL", "IDN_GOODS_GROUP", "DSCRN_PARAM",
          "useridn_cancelwork", "useridn_okwork", "useridn_compl", "useridn_assembl", "WAREHOUSE_OUT", "WAREHOUSE_IN", "ENT_OUT",
          "ENT_IN", "NEW_DOC", "CMT", "IDDEV", "REF_1C", "TRADEPOINT", "DT_INWROK", "DT_ASSEMBL", "DT_FINISH", "NAME_OKWORK",
          "NAME_CANCELWORK", "NAME_ASSEMBL", "DT_OKWORK", "DT_CANCELWORK", "CAR_NUM", "NAME_COMPL", "DT_COMPL", "DSCN", "SUMPAYAVANS",
          "NEW_GOODS", "PACK", "NUM_PACK", "PRITY", "ENT_NM_OUT", "ENT_NM_IN", "ADDRESS", "AUTHOR", "KIND_DELIVERY", "DISPOSITION_DOC",
          "ERROR_USERIDN", "ERROR_DATE", "ERROR_TEXT"},
         true},
        {"DOC_HEADER_PAY",
         {"ID", "TYPE", "DATE", "NUMBER", "DATE_INS", "SUMPAY", "SUMAVANS", "PRZPAYAVANS", "NUM_TERMINAL", "CMT", "NAME", "IDDEV"},
         false},
        {"DOC_PACK",
         {"IDN", "TYPE", "DATE", "NUMBER", "NUM", "IDN_GOODS", "DATE_INS", "BARCODE", "REC_STAT", "CMT", "NAME", "IDDEV", "REF_1C"},
         false},
        {"DOC_LINE_PACK",
         {"IDN", "TYPE", "DATE", "NUMBER", "LINENUM", "IDN_PACK", "IDN_GOODS", "COUNT_FACT", "DATE_INS", "REC_STAT", "NAME", "IDDEV",
          "REF_1C"},
         false},
        {"DOC_LINE_SN",
         {"IDN", "TYPE", "DATE", "NUMBER", "LINENUM", "BARCODE", "RATE", "COUNT_FACT", "IDN_GOODS", "SN_GOODS", "STORY", "ERRSTORY",
          "DATE_INS", "REC_STAT", "NAME", "IDDEV", "REF_1C"},
         false},
        {"SN_STOR",
         {"IDN", "DATE_INS", "TYPE", "DATE", "NUMBER", "IDN_GOODS", "SN_GOODS", "COUNT_GOODS", "TYPE_STOR", "NAME", "IDDEV", "REF_1C"},
         false},
        {"PERSONAL", {"IDN", "CODE", "NAME", "IDN_WAREHOUSE"}, true},
        {"MERCHA", {"IDN", "CODE", "NAME"}, true},
        {"PERSONAL_WAREHOUSE", {"IDN", "IDN_PERSONAL", "IDN_WAREHOUSE", "REF_1C", "barcode"}, false},
        {"WAREHOUSE", {"IDN", "IDN_PARENT", "TTYPE", "CODE", "NM", "BEGIN_SHELF_LIFE", "CODE_ACSYS"}, false},
        {"WAREHOUSE_CELLS", {"IDN", "CODE", "NM", "IDN_WAREHOUSE"}, false},
        {"ENT", {"IDN", "CODE", "NM", "SNM", "EDRPOUINN", "ADDRESS", "NM_BANK", "MFO_BANK", "SETL_ACC_BANK", "CAN_RETURN"}, false},
        {"DEV",
         {"IDN", "PRF", "MANUFACTURER", "MODEL", "TYPE_DEV", "SOFT_VER", "PERSONAL_CODE", "PERSONAL_NAME", "DT_IN", "DT_OUT",
          "IDN_WAREHOUSE", "WARDEF", "SERIALNUM"},
         false},
        {"DOC_LINE",
         {"TYPE", "DATE", "NUMBER", "LINENUM", "IDN", "BARCODE", "DOC_OWNER", "DOC_OWNER_NUMBER", "CODE_PERSONAL_INS", "DSCRN_PARAM",
          "SCAN_GOODS", "GOODS_SHOWCASE", "HGOODS_SHOWCASE", "PRICE_SHOWCASE", "HPRICE_SHOWCASE", "AUTOASSEMBL", "SN_STOR", "UNIT_NM",
          "COUNT_PACK", "NEW_GOODS", "CMT", "ENTER_IDN", "ENTER_BARCODE", "ENTER_ARTICUL", "ENTER_NAME", "REF_1C", "REF_DOC",
          "count_sale", "count_plan_sale", "dscn", "SUMPAY", "PRINTPRICE_RETAIL",
          // read and written by the document commands
          "COUNT_PLAN", "COUNT_FACT", "PRICE_RETAIL", "PRICE_SUPPLIER", "PRINTPRICE"},
         true},
        {"DOC_DSCRN", {"IDN", "DOC_TYPE", "IDN_PARAM", "NM"}, false},
    };
    return layouts;
}

// Column names are spelled in mixed case, wardef next to PRFUSE for example, and SQLite compares
// them without case. Turning them into a set also drops their order.
QSet<QString> upper(const QStringList& names) {
    QSet<QString> out;
    for (const QString& n : names) out.insert(n.toUpper());
    return out;
}

// Runs a SchemaWorker by hand, one cycle at a time, and keeps what it reports. The notices capture
// this, so an object must stay where it was built; log and states are declared before the worker
// and therefore outlive it.
struct Worker {
    QStringList log, states;
    std::unique_ptr<SchemaWorker> worker;

    explicit Worker(std::unique_ptr<StatementExecutor> ex) {
        // Each Worker gets a new MainSchedule, so its done marks start clear. That is what makes a
        // second one behave like a new process on the same database.
        worker = std::make_unique<SchemaWorker>(std::move(ex), MainSchedule(),
                                                WorkerNotices{[this](const QString& l) { log << l; },
                                                              [this](const QString& s) { states << s; }});
        // Waits asked for by the worker return at once, so the tests spend no real time on them.
        worker->setSleeper([](std::chrono::milliseconds) {});
    }
    // The log of one more cycle.
    QStringList cycle() {
        // The lines of the earlier cycle go, while states add up over the life of the worker.
        log.clear();
        worker->runCycle();
        return log;
    }
};

TEST(ScheduleSqlite, FirstCycleMakesEveryTableInItsFinalLayout) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const db::ConnectionInfo info = zldr::test::sqliteFileInfo(dir.filePath("DB/zldr.sqlite"));

    {
        // The block ends the worker, and the executor it owns, before the file is read through
        // another executor.
        Worker w(std::make_unique<DbStatementExecutor>(info));
        const QStringList first = w.cycle();
        // This has to hold before the tail is taken. A first cycle also logs failed probes and
        // drops of tables that are not there yet, so the total is not compared.
        ASSERT_GE(first.size(), 3);
        EXPECT_EQ(first.mid(first.size() - 2), QStringList({"YES", "END_Test_Connect"})) << text(first);
        EXPECT_EQ(w.states, QStringList({"YES"}));
    }

    DbStatementExecutor ex(info);
    for (const TableLayout& l : finalLayouts()) {
        SCOPED_TRACE(l.table);
        const QStringList actual = zldr::test::columnNames(ex, l.table);
        const QSet<QString> have = upper(actual);
        QSet<QString> missing = upper(l.columns);
        // What remains is expected but not in the table. This check covers the accounting tables
        // too, which the exact comparison below passes over.
        missing.subtract(have);
        EXPECT_TRUE(missing.isEmpty()) << "missing: " << text(QStringList(missing.values()));
        if (!l.accountingSide) {
            EXPECT_EQ(have, upper(l.columns)) << text(actual);
        }
    }
    // The first count shows that there is a single row, the next lookup that its IDN is 1.
    // Together they rule out a second row under another key.
    EXPECT_EQ(ex.lookup("select IDN from SETTING").rows.size(), 1u);
    EXPECT_EQ(ex.lookup("select IDN from SETTING where IDN = 1").rows.size(), 1u);
    EXPECT_EQ(ex.lookup("select PRFX from SETTING_BAR").rows.size(), 2u);
    EXPECT_EQ(ex.lookup("select name from sqlite_master where type = 'trigger' and name = 'TR_GOODS_SHELF_LIFE_u'").rows.size(), 1u);

    // A new process run finds everything in place.
    Worker again(std::make_unique<DbStatementExecutor>(info));
    // The marks of this worker are clear, so the probes run against the file again, and one that
    // failed would add a line. The second call covers a cycle with the marks already set.
    EXPECT_EQ(again.cycle(), kCycleLines);
    EXPECT_EQ(again.cycle(), kCycleLines);
}

// ---- the SQL Server schedule against a simulated catalog

// What the accounting side has before the server's first start.
std::shared_ptr<SimulatedDatabase> accountingSideOnly() {
    auto db = std::make_shared<SimulatedDatabase>();
    // The tables start with fewer columns than their final layout, GOODS with 6 of 22 for example,
    // so the column groups have real work to do.
    db->addTable("GOODS", {"IDN varchar(36)", "NAME varchar(150)", "PRICE decimal(17,2)", "PROJECT varchar(50)", "VENDOR varchar(100)",
                           "ARTICUL varchar(40)"},
                 {"PK_GOODS"});
    db->addTable("BARCODES", {"IDN varchar(36)", "BARCODE varchar(36)", "UNIT varchar(20)", "RATE decimal(10,3)"},
                 {"PK_BARCODES", "FK_BARCODES_IDN"});
    db->addTable("DOC_HEADER", {"TYPE varchar(100)", "DATE datetime", "NUMBER varchar(20)", "STATUS varchar(50)",
                                "USERIDN varchar(36)", "DOCBARCODE varchar(50)", "PROJECT varchar(50)", "NAME varchar(100)"},
                 {"PK_DOC_HEADER"});
    db->addTable("DOC_LINE", {"TYPE varchar(100)", "DATE datetime", "NUMBER varchar(20)", "LINENUM int", "IDN varchar(36)",
                              "BARCODE varchar(36)", "COUNT_PLAN decimal(15,3)", "COUNT_FACT decimal(15,3)",
                              "PRICE_RETAIL decimal(17,2)", "PRICE_SUPPLIER decimal(17,2)", "PRINTPRICE int"},
                 {"PK_DOC_LINE", "FK_DOC_LINE_IDN"});
    db->addTable("PERSONAL", {"IDN varchar(36)", "CODE varchar(50)", "NAME varchar(100)"}, {"PK_PERSONAL"});
    db->addTable("MERCHA", {"IDN varchar(36)", "CODE varchar(50)", "NAME varchar(100)"}, {"PK_MERCHA"});
    return db;
}

// Cycle 1: the failing probe and drop of every table group; tables whose keys refer to a
// table of later groups follow in cycle 2.
TEST(ScheduleSimulated, NewDatabaseConvergesInTwoCycles) {
    auto db = accountingSideOnly();
    Worker w(std::make_unique<SimulatedCatalog>(db));

    const QStringList first = w.cycle();
    EXPECT_EQ(first.first(), "BEGIN_Test_Connect");
    EXPECT_EQ(first.mid(first.size() - 2), QStringList({"YES", "END_Test_Connect"}));
    // Compared in order of creation. This cycle makes 20 of the 26 tables; the other six have keys
    // to tables that did not exist yet when their group ran.
    EXPECT_EQ(db->created,
              QStringList({"SETTING", "SETTING_BAR", "SN_STOR", "GOODS_GROUP", "GOODS_LIFE", "DOC_DSCRN", "UNITS", "WAREHOUSE", "ENT",
                           "DEV", "DOC_HEADER_PAY", "BARCODES_UNIT", "WAREHOUSE_CELLS", "GOODS_SHELF_LIFE", "GOODS_SHELF_LIFE_ARCH",
                           "GOODS_SHELF_LIFE_USER", "GOODS_WAREHOUSE_RISK", "GOODS_ENT_RETURN", "ENT_WAREHOUSE_RETURN",
                           "GOODS_CHECK_LIFE"}));
    // Each table group logs its probe and then its drop of the missing table (group 2 has
    // no drop).
    const QStringList steps = loggedSteps(first);
    const std::vector<Group> groups = allTableGroups();
    for (const Group& g : groups) {
        const qsizetype at = steps.indexOf(g.probeStep);
        EXPECT_GE(at, 0) << "probe of " << g.id.toStdString();
        const auto drop = std::find_if(g.steps.begin(), g.steps.end(), [](const Step& s) { return s.role == Step::Role::Drop; });
        if (drop != g.steps.end()) {
            // The drop has to be logged directly after its probe. value() gives an empty string
            // when the probe was the last step, where plain indexing would run past the end.
            EXPECT_EQ(steps.value(at + 1), drop->name) << "drop of " << g.id.toStdString();
        }
    }
    // One drop line is compared in full, with the server's message; the loop above looks at step
    // names alone.
    const QString dropLine = SchemaErrorText("0143", "Cannot drop the table 'dbo.WAREHOUSE', because it does not exist or you do not have permission.");
    EXPECT_TRUE(first.contains(dropLine)) << text(first);
    // The creates whose keys refer to tables that come later.
    for (const char* id : {"3", "4", "5", "7", "8", "9"}) {
        const auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& x) { return x.id == id; });
        ASSERT_NE(g, groups.end());
        const auto create = std::find_if(g->steps.begin(), g->steps.end(), [](const Step& s) { return s.role == Step::Role::Create; });
        ASSERT_NE(create, g->steps.end()) << id;
        // The prefix ends at the opening quote of the key's name, so the test does not depend on
        // which key of the table is refused.
        const QString prefix = SchemaErrorText(create->name, "Foreign key '");
        const auto line = std::find_if(first.begin(), first.end(), [&](const QString& l) { return l.startsWith(prefix); });
        ASSERT_NE(line, first.end()) << id;
        EXPECT_TRUE(line->contains("references invalid table")) << line->toStdString();
    }
    // Columns a create already made: one line per column, the group done next cycle.
    const QString exists = QStringLiteral("Column names in each table must be unique.");
    // Gives the names in log order, so a lost, extra or reordered line changes the result. A
    // carriage return follows the step name in a line, so 0309 does not match a line of 03091.
    auto existsLines = [&](const QStringList& log, const QStringList& names) {
        QStringList found;
        for (const QString& l : log)
            for (const QString& n : names)
                if (l.startsWith(SchemaErrorText(n, exists))) found << n;
        return found;
    };
    const QStringList dev = {"0308", "0309", "03091", "03092", "03093", "03094", "03095", "03096", "03097", "03098", "03099"};
    // The create of group 22 already has the columns of the first ten steps, so those adds fail.
    // 03099 is the one that passes, which adds SERIALNUM.
    EXPECT_EQ(existsLines(first, dev), dev.mid(0, 10));
    // Group 19 has made IDN_PARENT and TTYPE, so 0149 and 0150 fail. 0152 adds BEGIN_SHELF_LIFE,
    // which is new, and passes.
    EXPECT_EQ(existsLines(first, {"0149", "0150", "0152"}), QStringList({"0149", "0150"}));
    // An add that fails does not count, so both tallies are short although the columns are there
    // by now. The probes of the next cycle find them and set the marks.
    EXPECT_FALSE(w.worker->runner().isDone("56"));
    EXPECT_FALSE(w.worker->runner().isDone("20"));
    EXPECT_TRUE(w.worker->runner().isDone("20a"));
    EXPECT_TRUE(db->hasColumn("WAREHOUSE", "CODE_ACSYS"));

    const QStringList second = w.cycle();
    // The first 20 were made in cycle 1. These six can be made now because the tables their keys
    // refer to exist.
    EXPECT_EQ(db->created.mid(20), QStringList({"DOC_PACK", "DOC_LINE_PACK", "DOC_LINE_SN", "PERSONAL_WAREHOUSE", "GOODS_WAREHOUSE",
                                                "GOODS_PRICECHECK"}));
    EXPECT_TRUE(w.worker->runner().isDone("56"));
    EXPECT_TRUE(w.worker->runner().isDone("20"));
    const QStringList secondSteps = loggedSteps(second);
    // These are the probes of groups 20 and 56, which failed in the first cycle and must pass in
    // this one.
    for (const char* probe : {"0148", "0307"}) EXPECT_FALSE(secondSteps.contains(probe)) << probe;

    // From then on only the cycle lines.
    EXPECT_EQ(w.cycle(), kCycleLines);

    // A new process run on the database as it now is.
    Worker again(std::make_unique<SimulatedCatalog>(db));
    // A probe that does not fit the layout reached above would fail here and add its line, even
    // though the first worker had its mark set.
    EXPECT_EQ(again.cycle(), kCycleLines);
    EXPECT_EQ(again.cycle(), kCycleLines);
}

}  // namespace
