// Named parameters: the ":NAME" placeholders a text holds and the '?' text the engines get,
// the checks of a statement for both engines, and binding by name on a real connection.

#include "db/named_params.h"

#include "db/database.h"
#include "support/db_support.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <stdexcept>

// Readable failure output for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using namespace zldr::db;

namespace {

TEST(NamedParameters, PlaceholdersOutsideLiteralsNamesAndComments) {
    struct Case {
        const char* text;
        const char* positional;
        QStringList names;
    } cases[] = {
        {"select 1", "select 1", {}},
        {"where A = :A and B = :B_2", "where A = ? and B = ?", {"A", "B_2"}},
        {"values (:X, :Y, :X)", "values (?, ?, ?)", {"X", "Y", "X"}},
        // Literals, quoted names and comments keep their colons.
        {"where T = ':NOT' and [a:b] = \"c:d\" -- :E\nand F = :F", "where T = ':NOT' and [a:b] = \"c:d\" -- :E\nand F = ?",
         {"F"}},
        {"select '%H:%M:%S' /* :G */ , :H", "select '%H:%M:%S' /* :G */ , ?", {"H"}},
        // No name: a colon inside a word, a doubled colon, a colon before a digit.
        {"select a:b, x::y, :1, : Z", "select a:b, x::y, :1, : Z", {}},
    };
    for (const Case& c : cases) {
        const PositionalText p = ToPositional(QString::fromUtf8(c.text));
        EXPECT_EQ(p.text, QString::fromUtf8(c.positional)) << c.text;
        EXPECT_EQ(p.names, c.names) << c.text;
    }
}

TEST(NamedParameters, BothEnginesNameTheSameParameters) {
    const NamedSql sql(Sql{"update dbo.T set A = :A where K = :K", "update T set A = :A where K = :K and K = :K"});
    EXPECT_EQ(sql.positional().mssql, "update dbo.T set A = ? where K = ?");
    EXPECT_EQ(*sql.positional().sqlite, "update T set A = ? where K = ? and K = ?");
    EXPECT_EQ(sql.distinctNames(), QStringList({"A", "K"}));
    EXPECT_EQ(sql.names(Engine::Sqlite), QStringList({"A", "K", "K"}));

    EXPECT_THROW(NamedSql(Sql{"select :A", "select :B"}), std::logic_error);
    EXPECT_THROW(NamedSql(Sql{"select :A, ?", "select :A"}), std::logic_error);
    // A statement of one engine only.
    EXPECT_EQ(NamedSql(Sql{{}, "select :A"}).distinctNames(), QStringList({"A"}));
    EXPECT_FALSE(NamedSql(Sql{"select :A"}).positional().sqlite);
}

class NamedStatementTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        info_.engine = Engine::Sqlite;
        info_.sqliteFile = dir_.filePath(QStringLiteral("named.sqlite"));
        info_.databaseName = QStringLiteral("named");
        c_ = dbtest::connect(info_);
        dbtest::exec(*c_, "create table T (A text, B integer, C real, D datetime, K text)");
    }

    QTemporaryDir dir_;
    ConnectionInfo info_;
    std::unique_ptr<Connection> c_;
};

// Values go where their names stand, in the engine's own order, as often as a name occurs.
TEST_F(NamedStatementTest, ValuesByName) {
    const NamedSql insert(Sql{"insert into dbo.T (A, B, C, D, K) values (:A, :B, :C, :D, :K)",
                              "insert into T (K, D, C, B, A) values (:K, :D, :C, :B, :A)"});
    NamedStatement q(*c_, insert);
    q.set(u"K", SqlValue::text("k1"))
        .set(u"A", SqlValue::text("Молоко"))
        .set(u"B", SqlValue::integer(7))
        .set(u"C", SqlValue::decimal(2.5))
        .set(u"D", SqlValue::dateTime(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9))));
    q.bind().execute();
    // The same statement again with other values: nothing of the first run is left over.
    q.clear();
    q.set(u"K", SqlValue::text("k2")).set(u"A", SqlValue::null()).set(u"B", SqlValue::integer(8));
    q.set(QLatin1String("C"), SqlValue::null()).set(u"D", SqlValue::dateTime(QDateTime()));
    q.bind().execute();

    EXPECT_EQ(dbtest::scalar(*c_, "select A || '|' || B || '|' || C || '|' || D from T where K = 'k1'"),
              QString::fromUtf8("Молоко|7|2.5|2024-03-05 14:07:09"));
    EXPECT_EQ(dbtest::scalar(*c_, "select coalesce(A, 'null') || B || coalesce(C, 'null') || coalesce(D, 'null') "
                                  "from T where K = 'k2'"),
              "null8nullnull");

    const NamedSql twice(Sql{{}, "select count(*) from T where K = :K or A = :K"});
    NamedStatement count(*c_, twice);
    count.set(u"K", SqlValue::text("k2"));
    Statement& s = count.bind();
    s.open();
    EXPECT_EQ(s.field(0).asInt(), 1);
}

TEST_F(NamedStatementTest, UnknownAndMissingNamesAreRefused) {
    const NamedSql update(Sql{"update dbo.T set A = :A where K = :K", "update T set A = :A where K = :K"});
    NamedStatement q(*c_, update);
    EXPECT_THROW(q.set(u"B", SqlValue::integer(1)), std::logic_error);
    q.set(u"A", SqlValue::text("x"));
    try {
        static_cast<void>(q.bind());
        ADD_FAILURE() << "a placeholder without a value was bound";
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find(":K"), std::string::npos) << e.what();
    }
    q.set(u"K", SqlValue::text("k"));
    EXPECT_EQ(q.bind().execute(), 0);
}

}  // namespace
