// The statement texts whose cost does not grow with the history a shop has stored, as the
// command families hold them (support/history_texts.h): every text holds its form exactly
// as proven; each gives the answers of the text it replaced, row for row, on a shop built
// by the real schema schedule whose accounting side wrote statuses, types, names and
// dates in every case and form; the planner serves them from the indexes the schedule
// makes; and what the forms rely on holds for every code point and every date form.

#include "db/name_index.h"
#include "db/sqlite_functions.h"
#include "db/sqlite_support.h"
#include "handlers/install.h"
#include "schema/db_executor.h"
#include "schema/schedule.h"
#include "schema/worker.h"

#include "support/history_texts.h"
#include "support/schema_support.h"

#include <sqlite3.h>

#include <QDate>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <variant>

using namespace zldr;
using zldr::test::HistoryChange;
using zldr::test::HistoryForm;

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

// The rows of the shelf-life list before its dates were found by range (the rest of the
// SELECT is as it is now).
const QString kShelfLifeRowsBefore = QStringLiteral(R"(life(idn_goods, last_date) as (
    select s.IDN_GOODS, date(s.LAST_DATE)
    from GOODS_SHELF_LIFE s
    join GOODS g on g.IDN = s.IDN_GOODS
    cross join today t
    where s.IDN_WAREHOUSE = ?1
      and (?2 is null or g.IDN_GOODS_GROUP = ?2)
      and s.LAST_DATE is not null
      and case when cast(?3 as text) = '2' then date(s.LAST_DATE) < t.d
               else date(s.LAST_DATE) >= t.d
                    and date(s.LAST_DATE) <= date(t.d, '+' || coalesce(cast(?4 as integer), 0) || ' days')
          end
),
)");

QString shelfLifeNow() { return QString::fromStdString(db::sqlite::GoodsLifeSelect()); }

// The SELECT of the shelf-life list as it was: its row-finding part put back.
QString shelfLifeBefore() {
    const QString now = shelfLifeNow();
    const qsizetype from = now.indexOf(QStringLiteral("span(lo, hi) as (")), to = now.indexOf(QStringLiteral("rules(idn_goods"));
    if (from < 0 || to < from) return {};
    return now.left(from) + kShelfLifeRowsBefore + now.mid(to);
}

// The values of a date column as other programs may write them, for the days around day:
// an SQL expression each.
QStringList dateForms(const QDate& day) {
    const QString d = day.toString(QStringLiteral("yyyy-MM-dd"));
    auto q = [](const QString& text) { return u'\'' + text + u'\''; };
    return {q(d + QStringLiteral(" 10:00:00")), q(d + QStringLiteral(" 00:00:00")), q(d + QStringLiteral(" 23:59:59")), q(d),
            q(d + QStringLiteral("T08:30")), q(d + QStringLiteral(" 23:30:00-05:00")), q(d + QStringLiteral(" 00:30:00+05:00")),
            q(d + QStringLiteral(" 24:00:00")), q(d + QStringLiteral(" 12:00:00.999")),
            QStringLiteral("julianday('%1 12:00:00')").arg(d)};
}

// Forms that do not begin with a date, and days past a month's end.
QStringList otherDateForms(const QDate& today) {
    QStringList v = {QStringLiteral("'now'"), QStringLiteral("'NOW'"), QStringLiteral("' now'"), QStringLiteral("'12:00'"),
                     QStringLiteral("'23:59:59'"), QStringLiteral("'abc'"), QStringLiteral("''"), QStringLiteral("'-0044-03-15'"),
                     QStringLiteral("' ") + today.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 10:00:00'"),
                     QStringLiteral("cast(julianday('now', 'localtime') as integer)"), QStringLiteral("julianday('now', 'localtime')"),
                     QStringLiteral("x'") + today.toString(QStringLiteral("yyyy-MM-dd")).toLatin1().toHex() + u'\'',
                     QStringLiteral("'") + today.toString(QStringLiteral("yyyy-MM")) + QStringLiteral("-13 10:00:00'"),
                     QStringLiteral("'") + today.toString(QStringLiteral("yyyy")) + QStringLiteral("-13-01'"), QStringLiteral("NULL")};
    for (int m = -2; m <= 4; ++m) {
        const QDate first = QDate(today.year(), today.month(), 1).addMonths(m);
        for (int day = first.daysInMonth() + 1; day <= 31; ++day) {
            const QString text = QStringLiteral("%1-%2").arg(first.toString(QStringLiteral("yyyy-MM"))).arg(day, 2, 10, QChar(u'0'));
            v << u'\'' + text + u'\'' << u'\'' + text + QStringLiteral(" 24:00:00-14:59'");
        }
    }
    return v;
}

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
        c.exec(QStringLiteral("INSERT INTO BARCODES (IDN, BARCODE, UNIT, RATE) SELECT IDN, '46' || rowid, 'шт', 1 FROM GOODS "
                              "WHERE rowid % 3 = 0"));
        // Lines of two documents, their dates in every form date() reads, around one second.
        const char* const lineDates[] = {"'2024-03-05 14:07:09'", "'2024-03-05T14:07:09'", "'2024-03-05 14:07:09.750'",
                                         "'2024-03-05 17:07:09+03:00'", "'2024-03-05 14:07:08'", "'2024-03-05 14:07:10'",
                                         "julianday('2024-03-05 14:07:09')", "'2024-03-05'", "'2024-03-05 00:00:00'",
                                         "x'323032342d30332d30352031343a30373a3039'", "'now'", "'05.03.2024 14:07:09'"};
        int line = 0;
        for (const char* number : {"L1", "L2"})
            for (const char* type : {"ПРИХОД", "приход", "РАСХОД"})
                for (const char* date : lineDates) {
                    ++line;
                    c.exec(QStringLiteral("INSERT INTO DOC_LINE (TYPE, DATE, NUMBER, LINENUM, IDN, COUNT_PLAN, COUNT_FACT, PRICE_RETAIL) "
                                          "VALUES ('%1', %2, '%3', %4, 'G%5', 1, 2, 3.5)")
                               .arg(QString::fromUtf8(type), QString::fromLatin1(date), QString::fromLatin1(number))
                               .arg(line)
                               .arg(line % 7 * 2, 5, 10, QChar(u'0')));
                }
        // Shelf lives in W1 whose dates take every form, around today.
        const QString today = c.rows(QStringLiteral("select date('now', 'localtime')"), {}).at(0).at(0).mid(5);
        const QDate day = QDate::fromString(today, QStringLiteral("yyyy-MM-dd"));
        QStringList values = otherDateForms(day);
        for (int k = -40; k <= 100; ++k) values << dateForms(day.addDays(k));
        for (int k = 0; k < values.size(); ++k)
            c.exec(QStringLiteral("INSERT INTO GOODS_SHELF_LIFE (IDN_WAREHOUSE, IDN_GOODS, LAST_DATE) VALUES ('W1', 'G%1', %2)")
                       .arg(k + 100, 5, 10, QChar(u'0'))
                       .arg(values[k]));
        c.exec(QStringLiteral("INSERT INTO GOODS_LIFE (IDN, IDN_GOODS, DISCNT_PRCNT, CNT_DD) SELECT 'L' || IDN_GOODS, IDN_GOODS, 10, "
                              "3 FROM GOODS_SHELF_LIFE WHERE IDN % 5 = 0"));
        c.exec(QStringLiteral("INSERT INTO GOODS_LIFE (IDN, IDN_GOODS_GROUP, DISCNT_PRCNT, CNT_DD) VALUES ('LG1', 'GG1', 20, 7)"));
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

// The parameters a family binds to a statement of the status form, as many as it takes.
std::vector<Params> statusParams(const HistoryChange& c, int count) {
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

void sortUnlessOrdered(const HistoryChange& h, Rows& a, Rows& b) {
    if (orderedByKey(h)) return;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
}

std::set<QString> namesOf(HistoryForm form) {
    std::set<QString> names;
    for (const HistoryChange& h : zldr::test::HistoryChanges())
        if (h.form == form) names.insert(h.name);
    return names;
}

// Every text of the families holds its form as proven, and the forms reach the statements
// that read the history: the poll, each document kind, the trade points, the name
// searches and the lines of a document.
TEST(HistoryTexts, FamilyTextsHoldTheProvenForms) {
    const QStringList problems = zldr::test::FormProblems();
    EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
    const std::set<QString> status = namesOf(HistoryForm::Status), name = namesOf(HistoryForm::Name),
                            lines = namesOf(HistoryForm::LineDate);
    for (const char* n : {"waiting documents", "receipt trade points count", "shipment trade points"})
        EXPECT_TRUE(status.count(QString::fromUtf8(n))) << n;
    for (const char* kind : {"IN", "OUT", "REVAL", "INV", "ORDER", "MOVE", "SPISANIE", "VOZVRATWAR", "VOZVRATENT", "PRIYOMWAR",
                             "PRIYOMENT", "AVLBGOODS"})
        for (const char* part : {" count", " headers"}) {
            const QString n = QStringLiteral("NEW_DOC_HEADER_") + QLatin1String(kind) + QLatin1String(part);
            EXPECT_TRUE(status.count(n)) << n.toStdString();
        }
    EXPECT_EQ(name, (std::set<QString>{"goods by name, name index", "goods by name, per warehouse, name index",
                                        "goods by name in a group tree, per warehouse, name index"}));
    EXPECT_EQ(lines, (std::set<QString>{"document lines", "document goods bundle", "prices of document lines",
                                         "prices of document lines, per warehouse"}));
}

// The proven forms hold against texts that depart from them.
TEST(HistoryTexts, CaseInsensitiveFormTakesUpperOffTheFilteredColumns) {
    const struct {
        const char* upper;
        const char* plain;
    } cases[] = {
        {"where upper(h.STATUS) in (N'НОВЫЙ', N'НАДОРАБОТКУ') and upper(h.TYPE) = ?",
         "where h.STATUS in (N'НОВЫЙ', N'НАДОРАБОТКУ') and h.TYPE = ?"},
        {"where upper(l.TYPE) = ? and l.DATE >= ? and l.DATE < ?", "where l.TYPE = ? and l.DATE >= ? and l.DATE < ?"},
        // Not filters: the kind reported and grouped by stays upper-cased.
        {"select upper(h.TYPE) as KIND from t h group by upper(h.TYPE)", "select upper(h.TYPE) as KIND from t h group by upper(h.TYPE)"},
        {"where upper(g.NAME) like ?", "where upper(g.NAME) like ?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zldr::test::CaseInsensitiveForSqlServer(QString::fromUtf8(c.upper)), QString::fromUtf8(c.plain)) << c.upper;
}

TEST_F(ScaleEquivalence, StatusFiltersGiveTheAnswersOfBefore) {
    Connection c(*file_);
    std::size_t rows = 0;
    for (const HistoryChange& h : zldr::test::HistoryChanges()) {
        if (h.form != HistoryForm::Status) continue;
        SCOPED_TRACE(h.family.toStdString() + " / " + h.name.toStdString());
        for (const Params& p : statusParams(h, db::CountPlaceholders(h.before))) {
            Rows before = c.rows(h.before, p), now = c.rows(h.now, p);
            sortUnlessOrdered(h, before, now);
            rows += before.size();
            ASSERT_EQ(now, before);
        }
    }
    EXPECT_GT(rows, 1000u);
    // The waiting documents are found whatever the case of their status or type.
    const std::vector<HistoryChange> changes = zldr::test::HistoryChanges();
    const auto waiting = std::find_if(changes.begin(), changes.end(), [](const HistoryChange& h) { return h.name == "waiting documents"; });
    ASSERT_NE(waiting, changes.end());
    const Rows counts = c.rows("select KIND, AT_EITHER from (" + waiting->now + ") order by KIND",
                               {text("0"), text(""), text("0"), text(""), text("0"), text("")});
    const std::size_t waitingPerType = 3 * 10;  // seven texts, the narrow o, two BLOBs: each in three warehouses
    for (const QStringList& r : counts) EXPECT_EQ(r.value(1).mid(4).toULongLong() % waitingPerType, 0u) << r.join(", ").toStdString();
    EXPECT_TRUE(counts.end() != std::find(counts.begin(), counts.end(),
                                          QStringList({"text:ПРИХОД", QStringLiteral("int:%1").arg(3 * waitingPerType)})));
}

// A document's lines, its goods bundle and the prices of its lines, found by the second of
// their date as a range, against the text of the second, for lines dated in every form.
TEST_F(ScaleEquivalence, LineDatesGiveTheAnswersOfBefore) {
    Connection c(*file_);
    std::size_t rows = 0;
    for (const HistoryChange& h : zldr::test::HistoryChanges()) {
        if (h.form != HistoryForm::LineDate) continue;
        SCOPED_TRACE(h.name.toStdString());
        for (const char* second : {"2024-03-05 14:07:09", "2024-03-05 14:07:08", "2024-03-05 14:07:10", "2024-03-05 00:00:00",
                                   "2024-03-05 11:07:09"})
            for (const char* type : {"ПРИХОД", "РАСХОД"})
                for (const char* number : {"L1", "L2", "L3"}) {
                    const QDateTime at = QDateTime::fromString(QString::fromLatin1(second), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
                    const Value next = at.addSecs(1).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
                    const Value key = at.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
                    Params now{text(type), text(second), next, text(number)}, before{text(type), key, text(number)};
                    if (h.name.endsWith("per warehouse")) {
                        now.insert(now.begin(), text("W1"));
                        before.insert(before.begin(), text("W1"));
                    }
                    if (h.name == "document goods bundle")
                        for (int w = 0; w < 3; ++w) now.push_back(text("W1")), before.push_back(text("W1"));
                    Rows a = c.rows(h.before, before), b = c.rows(h.now, now);
                    sortUnlessOrdered(h, a, b);
                    rows += a.size();
                    ASSERT_EQ(b, a) << second << " " << type << " " << number;
                }
    }
    EXPECT_GT(rows, 50u);
}

// The name search with its candidates from the name index, renewed and pending entries,
// and with the triggers gone, against the scan, for patterns of every kind.
TEST_F(ScaleEquivalence, NameSearchGivesTheScansAnswers) {
    int indexed = 0;
    auto compare = [&indexed](Connection& c) {
        for (const HistoryChange& h : zldr::test::HistoryChanges()) {
            if (h.form != HistoryForm::Name) continue;
            SCOPED_TRACE(h.name.toStdString());
            for (const char* search : kSearches) {
                SCOPED_TRACE(search);
                const QString pattern = u'%' + QString::fromUtf8(search).toUpper() + u'%';
                const QString query = db::NameIndexQuery(pattern);
                if (query.isEmpty()) continue;  // the plain text serves it
                ++indexed;
                Params p;
                if (h.name.contains("group tree")) p.push_back(text("GG0"));
                if (h.name.contains("per warehouse")) p.push_back(text("W1"));
                Params before = p, now = p;
                before.push_back(pattern);
                now.push_back(query);
                now.push_back(pattern);
                Rows old = c.rows(h.before, before), found = c.rows(h.now, now);
                // Ordered by the upper-cased name; goods of the same such name in any order.
                auto key = [](const Rows& r) {
                    QStringList names;
                    for (const QStringList& row : r) names << row.value(1).toUpper();
                    return names;
                };
                ASSERT_EQ(key(found), key(old));
                std::sort(old.begin(), old.end());
                std::sort(found.begin(), found.end());
                ASSERT_EQ(found, old);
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

// The shelf-life list, its dates found by range and the other forms apart, against the
// filter over every shelf life of the warehouse, for every kind, span and group.
TEST_F(ScaleEquivalence, ShelfLifeListGivesTheAnswersOfBefore) {
    const QString before = shelfLifeBefore(), now = shelfLifeNow();
    ASSERT_FALSE(before.isEmpty()) << "the row-finding part of the shelf-life list is not where it was";
    Connection c(*file_);
    std::size_t listed = 0, expired = 0;
    for (const Params& p : product({values({"W1", "W2"}), {Value{}, text("GG1")}, {text("1"), text("2"), qint64(2), Value{}},
                                    {qint64(0), qint64(1), qint64(7), qint64(30), qint64(90), qint64(-1), Value{}, text("x"),
                                     qint64(3000000)},
                                    {qint64(0), qint64(1)}})) {
        const Rows a = c.rows(before, p), b = c.rows(now, p);
        ASSERT_EQ(b, a);
        const bool kind2 = std::get_if<QString>(&p[2]) ? *std::get_if<QString>(&p[2]) == "2" : std::get_if<qint64>(&p[2]) != nullptr;
        (kind2 ? expired : listed) += a.size();
    }
    EXPECT_GT(listed, 1000u);
    EXPECT_GT(expired, 1000u);
}

// What the shelf-life list relies on, for dates of every form over whole years, leap years
// and days past a month's end included: a text that begins with "YYYY-MM-DD" and that
// date() reads lies within [its date - 4 days, its date + 2 days) in text order.
TEST_F(ScaleEquivalence, DatesBeginningWithADayLieNearIt) {
    Connection c(*file_);
    const char* const check = R"(
with recursive days(d) as (select '1899-12-25' union all select date(d, '+1 day') from days where d < '1901-01-05'),
years(y) as (values ('1999'), ('2000'), ('2023'), ('2024'), ('2100')),
alldays(d) as (select d from days union all
               select date(y || '-01-01', '+' || n || ' days') from years
               join (with recursive k(n) as (select 0 union all select n + 1 from k where n < 366) select n from k)),
prefixes(p) as (select d from alldays union
                select substr(d, 1, 8) || column1 from alldays join (values ('29'), ('30'), ('31')) where substr(d, 9, 2) = '28'),
suffixes(s) as (values (''), (' 00:00:00'), (' 23:59:59'), (' 24:00:00'), (' 24:59:59.999'), ('T12:00'), ('   08:00'),
                (' 23:30:00-14:59'), (' 00:30:00+14:59'), (' 24:00:00-14:59'), (' 12:00:00Z'), (' 10:00:00.5 +03:00 ')),
v(v) as (select p || s from prefixes join suffixes)
select v, date(v) from v
where typeof(v) = 'text' and v glob '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]*' and date(v) is not null
  and not (v >= date(date(v), '-4 days') and v < date(date(v), '+2 days'))
limit 20)";
    EXPECT_EQ(c.rows(QString::fromUtf8(check), {}), Rows{});
    EXPECT_EQ(c.rows(QStringLiteral("select count(*) from (select date('2024-02-31 24:00:00-14:59') as d) where d is not null"), {}),
              (Rows{{"int:1"}}));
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

// The planner serves each text from an index, with no pass over the history: the waiting
// documents from IX_DOC_HEADER_STATUS, the name search from the name index, a document's
// lines from IX_DOC_LINE_NUMBER, the shelf-life list from IX_GOODS_SHELF_LIFE_DATE and
// IX_GOODS_SHELF_LIFE_OTHER_DATE.
TEST_F(ScaleEquivalence, IndexesServeTheNewTexts) {
    Connection c(*file_);
    for (const HistoryChange& h : zldr::test::HistoryChanges()) {
        SCOPED_TRACE(h.name.toStdString());
        const QString plan = c.plan(h.now, Params(std::size_t(db::CountPlaceholders(h.now)), text("1")));
        switch (h.form) {
        case HistoryForm::Name:
            EXPECT_TRUE(plan.contains("SCAN GOODS_NAME_FTS VIRTUAL TABLE INDEX")) << plan.toStdString();
            EXPECT_TRUE(plan.contains("SEARCH g USING INDEX sqlite_autoindex_GOODS_1 (IDN=?)")) << plan.toStdString();
            EXPECT_FALSE(scans(plan, "g")) << plan.toStdString();
            break;
        case HistoryForm::Status:
            EXPECT_TRUE(plan.contains("SEARCH h USING INDEX IX_DOC_HEADER_STATUS (STATUS>? AND STATUS<?)")) << plan.toStdString();
            EXPECT_FALSE(scans(plan, "h")) << plan.toStdString();
            break;
        case HistoryForm::LineDate:
            EXPECT_TRUE(plan.contains("SEARCH l USING INDEX IX_DOC_LINE_NUMBER (NUMBER=?)")) << plan.toStdString();
            EXPECT_FALSE(scans(plan, "l")) << plan.toStdString();
            break;
        }
    }
    for (const char* kind : {"1", "2"}) {
        const QString plan = c.plan(shelfLifeNow(), {text("W1"), Value{}, text(kind), qint64(30), qint64(1)});
        EXPECT_TRUE(plan.contains("SEARCH s USING INDEX IX_GOODS_SHELF_LIFE_DATE (IDN_WAREHOUSE=? AND LAST_DATE>? AND LAST_DATE<?)"))
            << plan.toStdString();
        EXPECT_TRUE(plan.contains("SEARCH GOODS_SHELF_LIFE USING INDEX IX_GOODS_SHELF_LIFE_OTHER_DATE (IDN_WAREHOUSE=?)"))
            << plan.toStdString();
        EXPECT_FALSE(scans(plan, "s") || scans(plan, "GOODS_SHELF_LIFE")) << plan.toStdString();
    }
}

TEST(NameIndex, QueryTakesRunsOfThreeCharacters) {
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
    for (const auto& c : cases) EXPECT_EQ(db::NameIndexQuery(QString::fromUtf8(c.pattern)), QString::fromUtf8(c.query)) << c.pattern;
}

}  // namespace
