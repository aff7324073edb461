/*
 * Runs the goods functions of the embedded engine from SQL and compares their rows, column order,
 * null handling and errors with fixed expectations. A test normally fills an empty database
 * through createTables(), calls a function through query(), which turns the answer into text, and
 * then compares chosen columns with pick() or single rows with expectRow(). Dates are stored and
 * expected as offsets from today, so the results do not depend on the day of the run. The last
 * test calls the functions before the tables exist.
 */
#include "db/database.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QTemporaryDir>

#include <iostream>
#include <memory>
#include <optional>
#include <tuple>
#include <map>
#include <vector>

// Readable failure output for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
// Has to stay in the global namespace, next to the Qt types: googletest finds PrintTo through the
// namespace of its argument and would miss it inside the unnamed namespace below. It also serves
// the elements of a vector of rows.
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '[' << l.join(QStringLiteral(", ")).toStdString() << ']';
}

using namespace zldr::db;

namespace {

// Keeps NULL apart from an empty string, since asText() alone would make the two compare as equal.
const QString kNull = QStringLiteral("<null>");

// Holds copies, so it outlives the statement it was read from. Each row has its values in the
// order of columns, so one index serves both, and columns is filled even when no row came back.
struct Result {
    QStringList columns;
    std::vector<QStringList> rows;  // values as text, kNull for NULL
};

// An argument of a call: text, or NULL when absent.
using Arg = std::optional<QString>;

// Midnight of the day that many days from today, in the form in which the dates are stored and
// returned. With today at 2024-03-05, day(-2) is "2024-03-03 00:00:00". It takes the local date,
// so the functions must mean the same day by today.
QString day(int offset) {
    return QDate::currentDate().addDays(offset).toString(QStringLiteral("yyyy-MM-dd 00:00:00"));
}

// The same day as day() gives, in the form expected in the date columns whose names end in an
// underscore.
QString dmy(int offset) {
    return QDate::currentDate().addDays(offset).toString(QStringLiteral("dd.MM.yyyy"));
}

// Compared as a whole list, so a column that is added, renamed or moved fails the test. The five
// names at the end repeat earlier date columns as dd.MM.yyyy text.
const QStringList kGoodsLifeColumns = {
    "p", "row#", "prz", "ttype", "barcode", "period", "idn_goods", "cnt_dd1", "discnt_prcnt1",
    "b_date1", "e_date1", "cnt_dd2", "discnt_prcnt2", "b_date2", "e_date2", "last_date",
    "name_goods", "articul_goods", "tngwght_goods", "idn_goods_group", "name_group",
    "articul_group", "name_goodsu", "b_date1_", "e_date1_", "b_date2_", "e_date2_", "last_date_"};

// Shared by the inventory and the leftover functions, which must return the same columns in the
// same order.
const QStringList kGoodsListColumns = {
    "linenum", "p", "idn", "name", "idn_user", "last_date", "dt", "price", "project", "articul",
    "idn_goods_group", "marga", "tnds", "vnds", "ttype", "sn", "sname", "tngwght", "product",
    "name_goods_group", "articul_goods_group", "parent_goods_group", "risk", "idn_warehouse",
    "balance", "lblkind", "discnt_nm", "discnt_prcnt", "discnt_price", "discnt_date_b",
    "discnt_date_e", "opt_price", "opt_count", "num_btn", "last_idn_ent", "last_doc_num", "last_dt",
    "last_count", "inway_count_1", "inway_count_2", "country", "barcode", "unit", "rate", "opt_unit"};

// Each test gets its own folder and database. SetUp() leaves the schema empty on purpose: a test
// that needs data calls createTables() itself, and the missing-tables test depends on starting
// without it.
class SqliteFunctionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ConnectionInfo info;
        info.engine = Engine::Sqlite;
        // The test makes no DB folder beforehand, so opening the connection has to create it.
        info.sqliteFile = dir_.filePath(QStringLiteral("DB/test.sqlite"));
        info.databaseName = QStringLiteral("test");
        connection_ = std::make_unique<Connection>(info);
        connection_->open();
    }

    void exec(const QString& sql) {
        Statement s(*connection_);
        s.setText(sql);
        s.execute();
    }

    // Binds the arguments in the order of the "?" marks and reads the result to its end. Numbers
    // are bound as text too, such as "10" for the days, so the functions have to convert them.
    Result query(const QString& sql, const std::vector<Arg>& args = {}) {
        Statement s(*connection_);
        s.setText(sql);
        for (const Arg& a : args) {
            if (a)
                s.addText(*a);
            else
                s.addNull();
        }
        s.open();
        Result r;
        r.columns = s.columnNames();
        for (; !s.atEnd(); s.next()) {
            QStringList row;
            for (int i = 0; i < s.fieldCount(); ++i)
                row << (s.field(i).isNull() ? kNull : s.field(i).asText());
            r.rows.push_back(row);
        }
        return r;
    }

    // The named columns of the rows, in row order.
    static std::vector<QStringList> pick(const Result& r, const QStringList& names) {
        std::vector<QStringList> out;
        for (const auto& row : r.rows) {
            QStringList values;
            // An unknown column has index -1, for which value() yields "?". A misspelt name
            // therefore shows up as a mismatch in the comparison and does not read outside the
            // row.
            for (const auto& n : names) values << row.value(int(r.columns.indexOf(n)), QStringLiteral("?"));
            out.push_back(values);
        }
        return out;
    }

    // Checks just the columns named in expected. The ASSERT macros leave this helper only, not the
    // calling test, which goes on with its next check.
    static void expectRow(const Result& r, size_t row, const std::map<QString, QString>& expected) {
        ASSERT_LT(row, r.rows.size());
        for (const auto& [column, value] : expected) {
            const int i = int(r.columns.indexOf(column));
            ASSERT_GE(i, 0) << column.toStdString();
            EXPECT_EQ(r.rows[row][i], value) << "row " << row << ", column " << column.toStdString();
        }
    }

    // The server's tables with the columns the functions read, and a small catalogue:
    // goods A (two barcodes), B (one), C and D (none); warehouses W1 and W2.
    void createTables() {
        // The data is chosen so that the source of a value can be told. A costs 10 in GOODS but
        // 12.5 in W1, and its balance is 8 overall but 3 there. Barcode 112 goes in before 111, so
        // the expected order is not the order of insertion. A has two markdown rules of its own
        // while B can only get the one of its group G1.
        for (const char* sql : {
                 "CREATE TABLE GOODS_GROUP (IDN varchar(36) PRIMARY KEY, IDN_PARENT varchar(36),"
                 " NAME varchar(150), ARTICUL varchar(40))",
                 "CREATE TABLE GOODS (IDN varchar(36) PRIMARY KEY, NAME text, PRICE decimal(17,2),"
                 " PROJECT text, VENDOR text, ARTICUL text, IDN_GOODS_GROUP varchar(36), RISK int,"
                 " TNGWGHT int, PRODUCT int, COUNTRY varchar(25), SNAME varchar(50), SN int,"
                 " BALANCE decimal(17,3), marga varchar(3), TNDS varchar(20), VNDS decimal(17,2),"
                 " TTYPE int, LAST_DATE datetime, IDN_USER varchar(36), DT datetime)",
                 "CREATE TABLE BARCODES (IDN varchar(36), BARCODE varchar(36) PRIMARY KEY, UNIT text,"
                 " RATE decimal(10,3), OPT_UNIT varchar(20))",
                 "CREATE TABLE WAREHOUSE (IDN varchar(36) PRIMARY KEY, NM varchar(75))",
                 "CREATE TABLE GOODS_WAREHOUSE (IDN integer PRIMARY KEY, IDN_GOODS varchar(36),"
                 " IDN_WAREHOUSE varchar(36), PRICE decimal(17,2), BALANCE decimal(17,2), LBLKIND int,"
                 " DISCNT_NM varchar(50), DISCNT_PRCNT decimal(17,2), DISCNT_PRICE decimal(17,2),"
                 " DISCNT_DATE_B datetime, DISCNT_DATE_E datetime, OPT_PRICE decimal(17,2),"
                 " OPT_COUNT decimal(17,2), NUM_BTN varchar(50), last_idn_ent varchar(36),"
                 " last_doc_num varchar(50), last_dt datetime, last_count decimal(17,2),"
                 " inway_count_1 decimal(17,2), inway_count_2 decimal(17,2))",
                 "CREATE TABLE GOODS_SHELF_LIFE (IDN integer PRIMARY KEY, IDN_WAREHOUSE varchar(36),"
                 " IDN_GOODS varchar(36), LAST_DATE datetime)",
                 "CREATE TABLE GOODS_LIFE (IDN varchar(36) PRIMARY KEY, IDN_GOODS_GROUP varchar(36),"
                 " IDN_GOODS varchar(36), DISCNT_PRCNT decimal(17,2), CNT_DD int)",
                 "CREATE TABLE GOODS_ENT_RETURN (IDN integer PRIMARY KEY, IDN_GOODS varchar(36),"
                 " IDN_ENT varchar(36), IDN_WAREHOUSE varchar(36))",
                 "CREATE TABLE ENT_WAREHOUSE_RETURN (IDN integer PRIMARY KEY, IDN_ENT varchar(36),"
                 " IDN_WAREHOUSE varchar(36))",
                 "INSERT INTO GOODS_GROUP VALUES ('G1', NULL, 'Молочное', 'M1'), ('G2', NULL, 'Прочее', 'P1')",
                 "INSERT INTO GOODS (IDN, NAME, PRICE, IDN_GOODS_GROUP, BALANCE) VALUES"
                 " ('A', 'Кефир', 10, 'G1', 8), ('B', 'Сыр', 5, 'G1', 0), ('C', 'Масло', 1, 'G1', 2),"
                 " ('D', 'Соль', 2, 'G2', 0)",
                 "INSERT INTO BARCODES (IDN, BARCODE, UNIT, RATE) VALUES"
                 " ('A', '112', 'уп', 6), ('A', '111', 'шт', 1), ('B', '221', 'кг', 1)",
                 "INSERT INTO WAREHOUSE VALUES ('W1', 'Магазин 1'), ('W2', 'Склад')",
                 "INSERT INTO GOODS_WAREHOUSE (IDN_WAREHOUSE, IDN_GOODS, PRICE, BALANCE, last_idn_ent) VALUES"
                 " ('W1', 'A', 12.5, 3, 'E1'), ('W1', 'B', 7, 0, NULL), ('W2', 'C', 1.5, 4, 'E2')",
                 "INSERT INTO GOODS_LIFE VALUES ('L1', NULL, 'A', 10, 7), ('L2', NULL, 'A', 30, 3),"
                 " ('L3', 'G1', NULL, 20, 5)",
                 "INSERT INTO GOODS_ENT_RETURN (IDN_GOODS, IDN_ENT, IDN_WAREHOUSE) VALUES ('A', 'E1', 'W1')",
                 "INSERT INTO ENT_WAREHOUSE_RETURN (IDN_ENT, IDN_WAREHOUSE) VALUES ('E2', 'W2')",
             })
            exec(QString::fromUtf8(sql));
        // Last dates as days from today, set on both sides of the limits the tests use: with 10
        // days ahead, A (5) and B (2) in W1 are due, C (30) is not yet, and D (-1) has expired.
        for (const auto& [warehouse, goods, offset] :
             std::vector<std::tuple<const char*, const char*, int>>{
                 {"W1", "A", 5}, {"W1", "B", 2}, {"W1", "C", 30}, {"W1", "D", -1}, {"W2", "A", 1}}) {
            exec(QStringLiteral("INSERT INTO GOODS_SHELF_LIFE (IDN_WAREHOUSE, IDN_GOODS, LAST_DATE)"
                                " VALUES ('%1', '%2', '%3')")
                     .arg(QLatin1String(warehouse), QLatin1String(goods), day(offset)));
        }
    }

    QTemporaryDir dir_;
    // Must follow dir_: members are destroyed in reverse order, so the database is closed before
    // its folder is deleted.
    std::unique_ptr<Connection> connection_;
};

// Two spellings of the inventory function are called, because its name must be found whatever the
// case of its letters.
TEST_F(SqliteFunctionsTest, TableFunctionsHaveTheirColumnsInOrder) {
    createTables();
    const struct {
        const char* sql;
        QStringList columns;
    } cases[] = {
        {"select * from get_goods_life(?, ?, ?, ?, 1)", kGoodsLifeColumns},
        {"select * from GET_GOODS_INV(?, ?)", kGoodsListColumns},
        {"select * from get_goods_inv(?, ?)", kGoodsListColumns},
        {"select * from GET_GOODS_LEFTOVER(?, ?, ?)", kGoodsListColumns},
    };
    for (const auto& c : cases) {
        const QString sql = QString::fromUtf8(c.sql);
        // One NULL for each "?" in the text, so the number of arguments follows the statement. The
        // column list must be right with nothing but NULL bound.
        const std::vector<Arg> args(size_t(sql.count(u'?')), Arg{});
        EXPECT_EQ(query(sql, args).columns, c.columns) << c.sql;
    }
}

// The first row is the count row, with p = 1 and the number of goods in row#: 2 here, although
// three barcode rows follow, because rows of one item share its number. A stage begins its number
// of days before the last date and ends the day before the next stage, or on the last date if none
// follows. For A, due in 5 days with rules of 7 and 3 days, this gives -2 to 1 and 2 to 5; for B,
// due in 2 days with a rule of 5, it gives -3 to 2.
TEST_F(SqliteFunctionsTest, GoodsLifeListsDueGoodsWithMarkdownStages) {
    createTables();
    const Result r = query(QStringLiteral("select * from get_goods_life(?, ?, ?, ?, 1)"),
                           {QStringLiteral("W1"), Arg{}, QStringLiteral("1"), QStringLiteral("10")});
    // C is due later than 10 days ahead, D has expired.
    ASSERT_EQ(pick(r, {"p", "row#", "idn_goods", "barcode"}),
              (std::vector<QStringList>{{"1", "2", kNull, kNull},
                                        {"0", "1", "A", "111"},
                                        {"0", "1", "A", "112"},
                                        {"0", "2", "B", "221"}}));
    // A's own rules, the one with more days first.
    expectRow(r, 1,
              {{"prz", "1"}, {"ttype", "1"}, {"period", "5"}, {"cnt_dd1", "7"}, {"discnt_prcnt1", "10"},
               {"b_date1", day(-2)}, {"e_date1", day(1)}, {"cnt_dd2", "3"}, {"discnt_prcnt2", "30"},
               {"b_date2", day(2)}, {"e_date2", day(5)}, {"last_date", day(5)},
               {"name_goods", QStringLiteral("Кефир")}, {"tngwght_goods", "2"},
               {"idn_goods_group", "G1"}, {"name_group", QStringLiteral("Молочное")},
               {"articul_group", "M1"}, {"name_goodsu", QStringLiteral("шт")},
               {"b_date1_", dmy(-2)}, {"e_date1_", dmy(1)}, {"b_date2_", dmy(2)},
               {"e_date2_", dmy(5)}, {"last_date_", dmy(5)}});
    // B has no rule of its own and gets its group's single rule.
    expectRow(r, 3,
              {{"prz", "1"}, {"period", "2"}, {"cnt_dd1", "5"}, {"discnt_prcnt1", "20"},
               {"b_date1", day(-3)}, {"e_date1", day(2)}, {"cnt_dd2", kNull}, {"b_date2", kNull},
               {"e_date2", kNull}, {"name_goodsu", QStringLiteral("кг")}});
    // The count row carries nothing but p and row#.
    EXPECT_EQ(r.rows[0].count(kNull), r.columns.size() - 2);
}

// Kind 2 lists expired goods, and a NULL kind behaves like kind 1. The count row appears when the
// last argument is 1, even with a count of 0, and is left out for 0 or NULL. D has no barcode but
// is still listed, with NULL in that column.
TEST_F(SqliteFunctionsTest, GoodsLifeListKindsAndNullArguments) {
    createTables();
    const struct {
        std::vector<Arg> args;  // warehouse, goods group, list kind, days, with count
        std::vector<QStringList> rows;  // p, row#, idn_goods, barcode
    } cases[] = {
        {{"W1", Arg{}, "2", "10", "1"}, {{"1", "1", kNull, kNull}, {"0", "1", "D", kNull}}},
        {{"W1", "G1", "2", Arg{}, "1"}, {{"1", "0", kNull, kNull}}},
        {{Arg{}, Arg{}, Arg{}, Arg{}, "1"}, {{"1", "0", kNull, kNull}}},
        {{"W2", Arg{}, Arg{}, "3", "0"}, {{"0", "1", "A", "111"}, {"0", "1", "A", "112"}}},
        // No days: only goods whose last date is today.
        {{"W2", Arg{}, "1", Arg{}, Arg{}}, {}},
    };
    for (const auto& c : cases) {
        const Result r = query(QStringLiteral("select * from get_goods_life(?, ?, ?, ?, ?)"), c.args);
        EXPECT_EQ(pick(r, {"p", "row#", "idn_goods", "barcode"}), c.rows)
            << "warehouse " << c.args[0].value_or("NULL").toStdString() << ", kind "
            << c.args[2].value_or("NULL").toStdString();
    }
    // An expired goods item is marked as such.
    const Result expired = query(QStringLiteral("select prz, period from get_goods_life('W1', NULL, '2', 0, 0)"));
    // period is the last date less today, so it turns negative after expiry; prz is 3 here against
    // 1 for the goods still due.
    EXPECT_EQ(expired.rows, (std::vector<QStringList>{{"3", "-1"}}));
}

// With a warehouse, the goods, price and balance come from its GOODS_WAREHOUSE rows; with NULL
// they come from GOODS, and the warehouse columns stay NULL. An item with several barcodes gets a
// row for each, with p = 1 on the first and 0 on the rest, while linenum counts on through the
// rows. A zero balance does not remove an item: B is listed in both cases.
TEST_F(SqliteFunctionsTest, GoodsInventoryPerWarehouseOrOverall) {
    createTables();
    const struct {
        std::vector<Arg> args;  // warehouse, goods group
        std::vector<QStringList> rows;  // linenum, p, idn, barcode, price, balance, idn_warehouse, last_idn_ent
    } cases[] = {
        {{"W1", Arg{}},
         {{"1", "1", "A", "111", "12.5", "3", "W1", "E1"},
          {"2", "0", "A", "112", "12.5", "3", "W1", "E1"},
          {"3", "1", "B", "221", "7", "0", "W1", kNull}}},
        {{Arg{}, "G1"},
         {{"1", "1", "A", "111", "10", "8", kNull, kNull},
          {"2", "0", "A", "112", "10", "8", kNull, kNull},
          {"3", "1", "B", "221", "5", "0", kNull, kNull},
          {"4", "1", "C", kNull, "1", "2", kNull, kNull}}},
        {{"W1", "G2"}, {}},
        {{"W9", Arg{}}, {}},
    };
    const QStringList shown = {"linenum", "p", "idn", "barcode", "price", "balance", "idn_warehouse", "last_idn_ent"};
    for (const auto& c : cases) {
        const Result r = query(QStringLiteral("select * from GET_GOODS_INV(?, ?)"), c.args);
        EXPECT_EQ(pick(r, shown), c.rows) << "warehouse " << c.args[0].value_or("NULL").toStdString();
    }
    const Result all = query(QStringLiteral("select idn from GET_GOODS_INV(NULL, NULL)"));
    // Two rows for A and one each for B, C and D, the last two without a barcode.
    EXPECT_EQ(all.rows.size(), 5u);
    const Result a = query(QStringLiteral("select * from GET_GOODS_INV('W1', NULL)"));
    // Row 1 is A with its second barcode, 112, so unit and rate are those of that barcode and not
    // of 111. The fixture leaves risk, product, ttype and lblkind unset, and they must come back
    // as 0, not NULL.
    expectRow(a, 1,
              {{"name", QStringLiteral("Кефир")}, {"unit", QStringLiteral("уп")}, {"rate", "6"},
               {"idn_goods_group", "G1"}, {"name_goods_group", QStringLiteral("Молочное")},
               {"articul_goods_group", "M1"}, {"tngwght", "2"}, {"product", "0"}, {"risk", "0"},
               {"ttype", "0"}, {"lblkind", "0"}});
}

// The argument is a column of the outer table, so the function has to be evaluated again for each
// warehouse: W1 gives A twice and B once, W2 gives C.
TEST_F(SqliteFunctionsTest, ArgumentsMayComeFromAnotherTable) {
    createTables();
    const Result r = query(QStringLiteral(
        "select w.IDN, f.idn from WAREHOUSE w join GET_GOODS_INV(w.IDN, NULL) f order by w.IDN, f.linenum"));
    EXPECT_EQ(r.rows, (std::vector<QStringList>{{"W1", "A"}, {"W1", "A"}, {"W1", "B"}, {"W2", "C"}}));
}

// Unlike the inventory, this leaves out goods with a zero balance, so B is missing for W1, and B
// and D are missing overall. The counterparty is matched with last_idn_ent of the warehouse rows.
// With no warehouse given, E2 finds C through its row in W2, yet the balance shown is the 2 of
// GOODS and not the 4 held there.
TEST_F(SqliteFunctionsTest, GoodsLeftoverInStockAndByLastSupplier) {
    createTables();
    const struct {
        std::vector<Arg> args;  // warehouse, goods group, counterparty
        std::vector<QStringList> rows;  // idn, barcode, balance
    } cases[] = {
        {{"W1", Arg{}, Arg{}}, {{"A", "111", "3"}, {"A", "112", "3"}}},
        {{Arg{}, Arg{}, Arg{}}, {{"A", "111", "8"}, {"A", "112", "8"}, {"C", kNull, "2"}}},
        {{"W1", Arg{}, "E1"}, {{"A", "111", "3"}, {"A", "112", "3"}}},
        {{"W1", Arg{}, "E2"}, {}},
        {{Arg{}, Arg{}, "E2"}, {{"C", kNull, "2"}}},
        {{"W2", "G2", Arg{}}, {}},
    };
    for (const auto& c : cases) {
        const Result r = query(QStringLiteral("select * from GET_GOODS_LEFTOVER(?, ?, ?)"), c.args);
        // Checked for the cases without rows as well: an empty result still has its full column
        // list.
        EXPECT_EQ(r.columns, kGoodsListColumns);
        EXPECT_EQ(pick(r, {"idn", "barcode", "balance"}), c.rows)
            << "warehouse " << c.args[0].value_or("NULL").toStdString() << ", counterparty "
            << c.args[2].value_or("NULL").toStdString();
    }
}

// A return is possible through a row for the item and warehouse, as for A in W1, or through a row
// for the warehouse as a whole, as for C in W2. A NULL argument makes the answer NULL, not 0. The
// caption falls back to the bare word when the warehouse is unknown or NULL.
TEST_F(SqliteFunctionsTest, ScalarFunctions) {
    createTables();
    const struct {
        const char* sql;
        std::vector<Arg> args;
        QString value;
    } cases[] = {
        {"select get_can_return(?, ?) as can_return", {"A", "W1"}, "1"},
        {"select get_can_return(?, ?) as can_return", {"B", "W1"}, "0"},
        // A supplier takes everything back from W2.
        {"select get_can_return(?, ?) as can_return", {"C", "W2"}, "1"},
        {"select get_can_return(?, ?) as can_return", {"A", "W9"}, "0"},
        {"select get_can_return(?, ?) as can_return", {Arg{}, "W1"}, kNull},
        {"select get_can_return(?, ?) as can_return", {"A", Arg{}}, kNull},
        {"select get_caption_price_for_warehouse(?)", {"W1"}, QStringLiteral("Цена (Магазин 1)")},
        {"select get_caption_price_for_warehouse(?)", {"W9"}, QStringLiteral("Цена")},
        {"select get_caption_price_for_warehouse(?)", {Arg{}}, QStringLiteral("Цена")},
    };
    for (const auto& c : cases) {
        const Result r = query(QString::fromUtf8(c.sql), c.args);
        // Fatal, because the next line reads row 0. A NULL answer is still one row.
        ASSERT_EQ(r.rows.size(), 1u) << c.sql;
        EXPECT_EQ(r.rows[0], QStringList{c.value}) << c.sql << " " << c.args[0].value_or("NULL").toStdString();
    }
}

TEST_F(SqliteFunctionsTest, MissingTablesGiveAClearErrorUntilTheyExist) {
    const struct {
        const char* sql;
        const char* name;
    } cases[] = {
        {"select * from get_goods_life('W1', NULL, '1', 10, 1)", "get_goods_life"},
        {"select * from GET_GOODS_INV(NULL, NULL)", "GET_GOODS_INV"},
        {"select * from GET_GOODS_LEFTOVER('W1', NULL, NULL)", "GET_GOODS_LEFTOVER"},
        {"select get_can_return('A', 'W1')", "get_can_return"},
        {"select get_caption_price_for_warehouse('W1')", "get_caption_price_for_warehouse"},
    };
    for (const auto& c : cases) {
        try {
            query(QString::fromUtf8(c.sql));
            ADD_FAILURE() << c.sql << " did not fail";
        } catch (const DbError& e) {
            // The search is case-sensitive, so the message must name the function as the case
            // table spells it, together with the cause from the engine.
            EXPECT_TRUE(e.message().contains(QLatin1String(c.name))) << e.what();
            EXPECT_TRUE(e.message().contains(QLatin1String("no such table"))) << e.what();
        }
    }
    // The same connection answers once the schema is there.
    createTables();
    // The four rows are the count row, two for A and one for B. Using the connection that has just
    // failed shows that an earlier error is not remembered once the tables exist.
    EXPECT_EQ(query(QString::fromUtf8(cases[0].sql)).rows.size(), 4u);
    EXPECT_EQ(query(QString::fromUtf8(cases[3].sql)).rows[0], QStringList{"1"});
}

}  // namespace
