// The statement texts whose cost does not grow with the history (support/history_texts.h)
// give the answers of today's texts, row for row, on a shop built by the real schema
// schedule whose accounting side wrote statuses, types and names in every case; the
// planner serves them from the indexes the schedule makes; and what the rewrites rely on
// holds for every code point.

#include "db/sqlite_support.h"
#include "handlers/install.h"
#include "schema/db_executor.h"
#include "schema/groups_indexes.h"
#include "schema/schedule.h"
#include "schema/worker.h"

#include "support/history_texts.h"
#include "support/schema_support.h"

#include <sqlite3.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <variant>

using namespace zldr;
using zldr::test::HistoryChange;

namespace {

// A bound value: text, integer, BLOB (its bytes) or NULL.
struct Blob {
    QByteArray bytes;
};
using Value = std::variant<std::monostate, QString, qint64, Blob>;
using Params = std::vector<Value>;
using Rows = std::vector<QStringList>;

// A connection set up as the server's are (its upper(), foreign keys).
class Connection {
public:
    explicit Connection(const QString& file, bool asServer = true) {
        if (sqlite3_open(file.toUtf8().constData(), &db_) != SQLITE_OK) ADD_FAILURE() << sqlite3_errmsg(db_);
        if (asServer) {
            const Status configured = db::sqlite::configure(db_);
            EXPECT_TRUE(configured.isOk()) << configured.message().toStdString();
        }
        sqlite3_busy_timeout(db_, 5000);
    }
    ~Connection() { sqlite3_close(db_); }

    void exec(const QString& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK)
            ADD_FAILURE() << (error ? error : "?") << " in " << sql.toStdString();
        sqlite3_free(error);
    }

    // Every row, each column as "type:value".
    Rows rows(const QString& sql, const Params& params) {
        sqlite3_stmt* st = nullptr;
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(db_, text.constData(), -1, &st, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(db_) << " in " << sql.toStdString();
            return {};
        }
        EXPECT_EQ(sqlite3_bind_parameter_count(st), int(params.size())) << sql.toStdString();
        for (int i = 0; i < int(params.size()); ++i) bind(st, i + 1, params[std::size_t(i)]);
        Rows out;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            QStringList row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                switch (sqlite3_column_type(st, c)) {
                case SQLITE_NULL: row << QStringLiteral("null"); break;
                case SQLITE_INTEGER: row << QStringLiteral("int:") + QString::number(sqlite3_column_int64(st, c)); break;
                case SQLITE_FLOAT: row << QStringLiteral("real:") + QString::number(sqlite3_column_double(st, c), 'g', 17); break;
                case SQLITE_BLOB:
                    row << QStringLiteral("blob:") +
                               QString::fromLatin1(QByteArray(static_cast<const char*>(sqlite3_column_blob(st, c)),
                                                              sqlite3_column_bytes(st, c))
                                                       .toHex());
                    break;
                default:
                    row << QStringLiteral("text:") + QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                                                                       sqlite3_column_bytes(st, c));
                }
            }
            out.push_back(row);
        }
        EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(db_) << " in " << sql.toStdString();
        sqlite3_finalize(st);
        return out;
    }

    // The plan's lines, joined.
    QString plan(const QString& sql, const Params& params) {
        QStringList lines;
        for (const QStringList& r : rows(QStringLiteral("EXPLAIN QUERY PLAN ") + sql, params)) lines << r.value(3).mid(5);
        return lines.join(u'\n');
    }

    sqlite3* handle() { return db_; }

private:
    static void bind(sqlite3_stmt* st, int i, const Value& v) {
        if (const auto* t = std::get_if<QString>(&v)) {
            const QByteArray u = t->toUtf8();
            sqlite3_bind_text(st, i, u.constData(), int(u.size()), SQLITE_TRANSIENT);
        } else if (const auto* n = std::get_if<qint64>(&v)) {
            sqlite3_bind_int64(st, i, *n);
        } else if (const auto* b = std::get_if<Blob>(&v)) {
            sqlite3_bind_blob(st, i, b->bytes.constData(), int(b->bytes.size()), SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_null(st, i);
        }
    }

    sqlite3* db_ = nullptr;
};

Value text(const char* utf8) { return QString::fromUtf8(utf8); }

const char* const kTypes[] = {"ПРИХОД",       "РАСХОД",       "ЗАКАЗ",    "ПЕРЕМЕЩЕНИЕ",   "ПЕРЕБРОСКА", "ПЕРЕОЦЕНКА",
                              "ИНВЕНТАРИЗАЦИЯ", "СПИСАНИЕ",     "НАЛИЧИЕЦЕНТОВ", "ВОЗВРАТСКЛАД", "ВОЗВРАТПОСТАВЩИК",
                              "ПРИЕМСКЛ",     "ПРИЕМПСВ"};
// As the accounting side may write them: also in lower and mixed case.
const char* const kStoredTypes[] = {"ПРИХОД", "приход", "Приход", "РАСХОД", "расход", "ЗАКАЗ", "ПЕРЕМЕЩЕНИЕ", "перемещение",
                                    "ПЕРЕБРОСКА", "ПЕРЕОЦЕНКА", "ИНВЕНТАРИЗАЦИЯ", "СПИСАНИЕ", "НАЛИЧИЕЦЕНТОВ",
                                    "ВОЗВРАТСКЛАД", "ВОЗВРАТПОСТАВЩИК", "ПРИЕМСКЛ", "приемпсв"};

// Statuses that are waiting in any case, look as if, or are not: a BLOB of the bytes of
// НОВЫЙ (upper() reads it as that text), a narrow o (U+1C82) that upper-cases to О, others
// that start with Н, blanks around, empty and NULL.
std::vector<Value> storedStatuses() {
    std::vector<Value> v;
    for (const char* s : {"НОВЫЙ", "новый", "Новый", "нОвЫй", "НАДОРАБОТКУ", "надоработку", "НаДоРаБоТкУ", "Н\u1C82ВЫЙ",
                          "ЗАВЕРШЕН", "завершен", "Завершен", "ВРАБОТЕ", "вработе", "СБОРКА", "НЕАКТИВЕН", "Н", "н",
                          "НОВЫЙ ", " НОВЫЙ", "", "NOVYJ", "оНОВЫЙ"})
        v.push_back(text(s));
    v.push_back(Blob{QByteArray("НОВЫЙ")});
    v.push_back(Blob{QByteArray("надоработку")});
    v.push_back(Blob{QByteArray("\x01")});
    v.push_back(std::monostate{});
    return v;
}

const char* const kTradePoints[] = {nullptr, "", " ", "TP1", "tp1", " Tp1 ", "ТТ2"};

// Goods names as other programs write them; the searches below meet them in every case.
const char* const kNames[] = {
    "Молоко 3.2%", "МОЛОКО", "молоко", "мОлОкО пастеризованное", "м\u1C82локо", "Straße 5", "STRASSE", "strasse",
    "\u01C6em", "\u01C5em", "\uFB01le", "FILE", "a\"b", "o_o", "100%", "\U0001F600\U0001F600x", "\u0390", "\u0149n",
    "İstanbul", "istanbul", "ΣΟΦΊΑ", "σοφία", "", "Кефир", "кефир обезжиренный", "Хлеб", "хлеб ржаной"};

const char* const kSearches[] = {"молоко", "МОЛОКО", "Молоко", "мол", "око", "мо", "strasse", "STRASSE", "straße", "ss", "ß",
                                 "\u1C82", "м\u1C82л", "\u01C6em", "\u01C5", "\uFB01", "fil", "file", "%", "_", "", "%%",
                                 "мо%ко", "м_локо", "o_o", "3.2%", "a\"b", "\"", "\U0001F600\U0001F600", "\U0001F600\U0001F600x",
                                 "x\U0001F600", "\u0390", "ŉn", "ʼN", "istan", "İST", "σοφ", "ΣΟΦ", "марка00042", "00042",
                                 "кефир", "ХЛЕБ РЖ", "товар 1"};

class ScaleEquivalence : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir;
        file_ = new QString(dir_->filePath(QStringLiteral("DB/shop.sqlite")));
        cycle();
        cycle();
        fill();
    }
    static void TearDownTestSuite() {
        delete file_;
        delete dir_;
    }

    // One schema worker cycle of a new process run.
    static void cycle() {
        schema::SchemaWorker worker(std::make_unique<schema::DbStatementExecutor>(zldr::test::sqliteFileInfo(*file_)),
                                    schema::MainSchedule(), schema::WorkerNotices{[](const QString&) {}, [](const QString&) {}});
        worker.runCycle();
    }

    static void fill() {
        Connection c(*file_, false);  // the accounting side: SQLite's own functions
        c.exec(QStringLiteral("INSERT INTO WAREHOUSE (IDN, NM) VALUES ('W1', 'Магазин'), ('W2', 'Склад')"));
        c.exec(QStringLiteral("INSERT INTO GOODS_GROUP (IDN, NAME) VALUES ('GG0', 'Все'), ('GG1', 'Молочное')"));
        c.exec(QStringLiteral("UPDATE GOODS_GROUP SET IDN_PARENT = 'GG0' WHERE IDN = 'GG1'"));
        const std::vector<Value> statuses = storedStatuses();
        int i = 0;
        for (const char* type : kStoredTypes)
            for (const Value& status : statuses)
                for (int w = 0; w < 3; ++w, ++i) {
                    const char* tp = kTradePoints[i % 7];
                    c.rows(QStringLiteral("INSERT INTO DOC_HEADER (TYPE, DATE, NUMBER, STATUS, WAREHOUSE_IN, WAREHOUSE_OUT, "
                                          "TRADEPOINT, CAR_NUM) VALUES (?, datetime('2024-01-01 08:00:00', '+' || ? || ' minutes'), "
                                          "?, ?, ?, ?, ?, ?)"),
                           {text(type), qint64(i), QStringLiteral("N%1").arg(i), status,
                            w == 2 ? Value{} : Value{QString(w == 0 ? "W1" : "W2")},
                            w == 1 ? Value{QString("W1")} : Value{QString("W2")}, tp ? text(tp) : Value{},
                            i % 3 ? Value{} : Value{QString("А%1").arg(i % 5)}});
                }
        // Goods: the names above, and many more; some in the group tree.
        int g = 0;
        for (const char* name : kNames)
            c.rows(QStringLiteral("INSERT INTO GOODS (IDN, NAME, ARTICUL, IDN_GOODS_GROUP) VALUES (?, ?, ?, ?)"),
                   {QStringLiteral("K%1").arg(g), text(name), QStringLiteral("A%1").arg(g), g % 2 ? Value{QString("GG1")} : Value{}}),
                ++g;
        c.rows(QStringLiteral("INSERT INTO GOODS (IDN, NAME) VALUES ('K-null', NULL)"), {});
        c.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999) "
                              "INSERT INTO GOODS (IDN, NAME, IDN_GOODS_GROUP) SELECT printf('G%05d', i), "
                              "CASE i % 3 WHEN 0 THEN 'Товар ' WHEN 1 THEN 'ТОВАР ' ELSE 'товар ' END || i || ' марка' || "
                              "printf('%05d', i % 150), CASE WHEN i % 4 = 0 THEN 'GG0' WHEN i % 4 = 1 THEN 'GG1' END FROM n"));
        c.exec(QStringLiteral("INSERT INTO GOODS_WAREHOUSE (IDN_GOODS, IDN_WAREHOUSE, PRICE, BALANCE) "
                              "SELECT IDN, 'W1', 1.5, 2 FROM GOODS WHERE rowid % 2 = 0"));
        cycle();  // the worker renews the name index
        // Changes after that, pending until the next cycle.
        c.exec(QStringLiteral("UPDATE GOODS SET NAME = 'Молоко топлёное' WHERE IDN = 'K1'"));
        c.exec(QStringLiteral("DELETE FROM GOODS WHERE IDN = 'K2'"));
        c.exec(QStringLiteral("INSERT INTO GOODS (IDN, NAME) VALUES ('K-new', 'МОЛОКО сгущёное марка00042')"));
        c.exec(QStringLiteral("UPDATE GOODS SET IDN = 'K-moved' WHERE IDN = 'G00042'"));
    }

    static QTemporaryDir* dir_;
    static QString* file_;
};
QTemporaryDir* ScaleEquivalence::dir_ = nullptr;
QString* ScaleEquivalence::file_ = nullptr;

// ---- the parameters each statement is asked with

std::vector<Params> product(const std::vector<std::vector<Value>>& domains) {
    std::vector<Params> all{{}};
    for (const auto& d : domains) {
        std::vector<Params> next;
        for (const Params& p : all)
            for (const Value& v : d) {
                Params q = p;
                q.push_back(v);
                next.push_back(std::move(q));
            }
        all = std::move(next);
    }
    return all;
}

std::vector<Value> values(std::initializer_list<const char*> texts) {
    std::vector<Value> v;
    for (const char* t : texts) v.push_back(text(t));
    return v;
}

// The parameters a family binds to the statement, as many as it takes.
std::vector<Params> paramsOf(const HistoryChange& c, int count) {
    const std::vector<Value> flags = values({"0", "1"}), warehouses = values({"W1", "W2", ""});
    if (c.name == "waiting documents")  // by warehouse, warehouse, trade point in on, in, out on, out
        return product({flags, warehouses, flags, values({"", "TP1"}), flags, values({"", "ТТ2"})});
    if (c.name.contains("trade points")) return product({{qint64(0), qint64(1)}, warehouses, {qint64(0), qint64(1)}, warehouses});
    if (c.name.startsWith("NEW_DOC_HEADER_")) {
        std::vector<Value> types;
        for (const char* t : kTypes) types.push_back(text(t));
        std::vector<Params> out;
        // type, warehouse flag, warehouse [, warehouse] [, mode, mode, address, mode]
        for (Params p : product({types, {qint64(0), qint64(1)}, values({"W1", "W2"})})) {
            if (count == 3) {
                out.push_back(p);
            } else if (count == 4) {
                p.push_back(p[2]);
                out.push_back(p);
            } else {
                for (qint64 mode : {0, 1, 2})
                    for (const char* address : {"", "TP1", "ТТ2"}) {
                        Params q = p;
                        q.insert(q.end(), {mode, mode, text(address), mode});
                        out.push_back(q);
                    }
            }
        }
        return out;
    }
    ADD_FAILURE() << "no parameters known for " << c.name.toStdString();
    return {};
}

bool orderedByKey(const HistoryChange& c) { return c.name.endsWith(" headers") || c.name.endsWith(" trade points"); }

TEST_F(ScaleEquivalence, StatusFiltersGiveTodaysAnswers) {
    Connection c(*file_);
    int statements = 0;
    std::size_t rows = 0;
    for (const HistoryChange& h : zldr::test::HistoryChanges()) {
        if (!h.after.sqlite || h.matchParameter) continue;
        ++statements;
        SCOPED_TRACE(h.family.toStdString() + " / " + h.name.toStdString());
        for (const Params& p : paramsOf(h, db::CountPlaceholders(*h.before.sqlite))) {
            Rows before = c.rows(*h.before.sqlite, p), after = c.rows(*h.after.sqlite, p);
            if (!orderedByKey(h)) {
                std::sort(before.begin(), before.end());
                std::sort(after.begin(), after.end());
            }
            rows += before.size();
            ASSERT_EQ(after, before);
        }
    }
    EXPECT_EQ(statements, 1 + 4 + 24);  // the poll, the trade points, the twelve document kinds
    EXPECT_GT(rows, 1000u);
    // The waiting documents are found whatever the case of their status or type.
    const std::vector<HistoryChange> changes = zldr::test::HistoryChanges();
    const auto waiting = std::find_if(changes.begin(), changes.end(), [](const HistoryChange& h) { return h.name == "waiting documents"; });
    ASSERT_NE(waiting, changes.end());
    const QString poll = *waiting->after.sqlite;
    const Rows counts = c.rows("select KIND, AT_EITHER from (" + poll + ") order by KIND",
                               {text("0"), text(""), text("0"), text(""), text("0"), text("")});
    const std::size_t waitingPerType = 3 * 10;  // seven texts, the narrow o, two BLOBs: each in three warehouses
    for (const QStringList& r : counts) EXPECT_EQ(r.value(1).mid(4).toULongLong() % waitingPerType, 0u) << r.join(", ").toStdString();
    EXPECT_TRUE(counts.end() != std::find(counts.begin(), counts.end(),
                                          QStringList({"text:ПРИХОД", QStringLiteral("int:%1").arg(3 * waitingPerType)})));
}

// The name search with its candidates from the name index, renewed and pending entries,
// and with the triggers gone, against the scan, for patterns of every kind.
TEST_F(ScaleEquivalence, NameSearchGivesTheScansAnswers) {
    int indexed = 0;
    auto compare = [&indexed](Connection& c) {
        for (const HistoryChange& h : zldr::test::HistoryChanges()) {
            if (!h.matchParameter) continue;
            SCOPED_TRACE(h.name.toStdString());
            for (const char* search : kSearches) {
                SCOPED_TRACE(search);
                const QString pattern = u'%' + QString::fromUtf8(search).toUpper() + u'%';
                const QString query = zldr::test::NameIndexQuery(pattern);
                if (query.isEmpty()) continue;  // today's text serves it
                ++indexed;
                Params p;
                if (h.name.contains("group tree")) p.push_back(text("GG0"));
                if (h.name.contains("per warehouse")) p.push_back(text("W1"));
                Params before = p, after = p;
                before.push_back(pattern);
                after.push_back(query);
                after.push_back(pattern);
                Rows old = c.rows(*h.before.sqlite, before), now = c.rows(*h.after.sqlite, after);
                // Ordered by the upper-cased name; goods of the same such name in any order.
                auto key = [](const Rows& r) {
                    QStringList names;
                    for (const QStringList& row : r) names << row.value(1).toUpper();
                    return names;
                };
                ASSERT_EQ(key(now), key(old));
                std::sort(old.begin(), old.end());
                std::sort(now.begin(), now.end());
                ASSERT_EQ(now, old);
            }
        }
    };
    Connection c(*file_);
    // Goods changed after the last renewal are found through their pending keys.
    EXPECT_EQ(c.rows("select IDN from GOODS_NAME_STALE order by IDN", {}),
              (Rows{{"text:G00042"}, {"text:K-moved"}, {"text:K-new"}, {"text:K1"}, {"text:K2"}}));
    compare(c);
    EXPECT_GT(indexed, 60);

    // GOODS made anew by another program: no triggers, every goods item a candidate.
    {
        Connection other(*file_, false);
        const QString create = other.rows("select sql from sqlite_master where name = 'GOODS'", {}).at(0).at(0).mid(5);
        other.exec("PRAGMA foreign_keys = OFF; BEGIN; CREATE TABLE GOODS_KEEP AS SELECT * FROM GOODS; DROP TABLE GOODS; " + create +
                   "; INSERT INTO GOODS SELECT * FROM GOODS_KEEP; DROP TABLE GOODS_KEEP; "
                   "UPDATE GOODS SET NAME = 'Кефир' WHERE IDN = 'K0'; COMMIT");
    }
    Connection again(*file_);
    ASSERT_EQ(again.rows("select count(*) from sqlite_master where type = 'trigger' and tbl_name = 'GOODS'", {}).at(0).at(0), "int:0");
    compare(again);
    cycle();  // the triggers back for the tests after this one
}

// What the rewrites rest on, for every code point: only Н and н upper-case to a text that
// starts with Н, and no upper-cased text holds a lower-case ASCII letter, through the
// server's upper() in SQL as through the terminal pattern's upper-casing.
TEST_F(ScaleEquivalence, UpperCasingOfEveryCodePoint) {
    Connection c(*file_);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(c.handle(), "select upper(?)", -1, &st, nullptr), SQLITE_OK);
    QStringList startsWithEn, lowerAscii;
    for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const QString ch = QString::fromUcs4(&cp, 1);
        const QByteArray utf8 = ch.toUtf8();
        sqlite3_bind_text(st, 1, utf8.constData(), int(utf8.size()), SQLITE_STATIC);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        const QString sql = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), sqlite3_column_bytes(st, 0));
        sqlite3_reset(st);
        const QString qt = ch.toUpper();
        EXPECT_EQ(sql, qt) << "U+" << std::hex << unsigned(cp);
        if (sql.startsWith(u'Н') && cp != U'Н' && cp != U'н') startsWithEn << QString::number(cp, 16);
        for (const QString& up : {sql, qt})
            if (std::any_of(up.begin(), up.end(), [](QChar x) { return x >= u'a' && x <= u'z'; })) lowerAscii << QString::number(cp, 16);
    }
    sqlite3_finalize(st);
    EXPECT_TRUE(startsWithEn.isEmpty()) << startsWithEn.join(", ").toStdString();
    EXPECT_TRUE(lowerAscii.isEmpty()) << lowerAscii.join(", ").toStdString();
}

// Whether the plan reads all of the table of that alias.
bool scans(const QString& plan, const char* alias) {
    for (const QString& line : plan.split(u'\n'))
        if (line == QStringLiteral("SCAN ") + alias || line.startsWith(QStringLiteral("SCAN %1 ").arg(alias))) return true;
    return false;
}

// The planner serves each new text from an index, with no pass over the history: the
// waiting documents from IX_DOC_HEADER_STATUS, the name search from the name index, a
// document's lines from IX_DOC_LINE_NUMBER.
TEST_F(ScaleEquivalence, IndexesServeTheNewTexts) {
    Connection c(*file_);
    for (const HistoryChange& h : zldr::test::HistoryChanges()) {
        if (!h.after.sqlite) continue;
        SCOPED_TRACE(h.name.toStdString());
        const int n = db::CountPlaceholders(*h.after.sqlite);
        const QString plan = c.plan(*h.after.sqlite, Params(std::size_t(n), text("1")));
        if (h.matchParameter) {
            EXPECT_TRUE(plan.contains("SCAN GOODS_NAME_FTS VIRTUAL TABLE INDEX")) << plan.toStdString();
            EXPECT_TRUE(plan.contains("SEARCH g USING INDEX sqlite_autoindex_GOODS_1 (IDN=?)")) << plan.toStdString();
            EXPECT_FALSE(scans(plan, "g")) << plan.toStdString();
        } else {
            EXPECT_TRUE(plan.contains("SEARCH h USING INDEX IX_DOC_HEADER_STATUS (STATUS>? AND STATUS<?)")) << plan.toStdString();
            EXPECT_FALSE(scans(plan, "h")) << plan.toStdString();
        }
    }
    for (const db::CatalogueEntry& e : HandlerStatements()) {
        if (e.name != "document lines" && e.name != "document goods bundle") continue;
        SCOPED_TRACE(e.name.toStdString());
        const QString plan = c.plan(*e.sql.sqlite, Params(std::size_t(db::CountPlaceholders(*e.sql.sqlite)), text("1")));
        EXPECT_TRUE(plan.contains("SEARCH l USING INDEX IX_DOC_LINE_NUMBER (NUMBER=?)")) << plan.toStdString();
        EXPECT_FALSE(scans(plan, "l")) << plan.toStdString();
    }
}

// Every filter of today's texts is rewritten: a family text that changes its spelling
// would otherwise keep its scan unnoticed.
TEST(HistoryTexts, EveryFilterOfTheFamiliesIsRewritten) {
    int sqlServer = 0, sqlite = 0;
    for (const HistoryChange& h : zldr::test::HistoryChanges()) {
        sqlServer += !h.after.mssql.isEmpty();
        sqlite += bool(h.after.sqlite);
    }
    // SQL Server: the poll, 24 document kind texts, 4 trade point texts, the document lines
    // and goods bundle, 2 prices of a document, the line look-up. SQLite: the poll, 24, 4 and
    // the three name searches.
    EXPECT_EQ(sqlServer, 1 + 24 + 4 + 2 + 2 + 1);
    EXPECT_EQ(sqlite, 1 + 24 + 4 + 3);
}

TEST(HistoryTexts, NameIndexQueryTakesRunsOfThreeCharacters) {
    const struct {
        const char* pattern;
        const char* query;
    } cases[] = {
        {"%МОЛОКО%", "\"МОЛОКО\""},
        {"%МО%", ""},
        {"%%", ""},
        {"%МО%ЛОКО%", "\"ЛОКО\""},
        {"%М_ЛОКО 3.2%%", "\"ЛОКО 3.2\""},
        {"%A\"B%", "\"A\"\"B\""},
        {"%\U0001F600\U0001F600%", ""},  // two characters, four UTF-16 units
        {"%\U0001F600\U0001F600X%", "\"\U0001F600\U0001F600X\""},
        {"%ABC_DEF%GH%", "\"ABC\" AND \"DEF\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zldr::test::NameIndexQuery(QString::fromUtf8(c.pattern)), QString::fromUtf8(c.query)) << c.pattern;
}

}  // namespace
