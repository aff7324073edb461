// The statement texts of the status, line and name filters as the command families run
// them and as they were before (tests/support/history_texts.h), timed directly with
// the SQLite library on the shops of the scale benchmark (run bench/scale.sh once to make
// them): p50 of each at both sizes. Before timing, the real schema schedule runs on each
// shop until its indexes are there and its name index is renewed, as the server's schema
// worker would. Never fails on the figures.
//
//   scale_texts [--runs R] [--renew-all]

#include "scale_shop.h"

#include "db/name_index.h"
#include "db/sqlite_support.h"
#include "handlers/install.h"
#include "schema/db_executor.h"
#include "schema/schedule.h"
#include "schema/worker.h"
#include "support/history_texts.h"

#include <sqlite3.h>

#include <QString>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

namespace {

namespace shop = zldr::bench::shop;
using Clock = std::chrono::steady_clock;
using zldr::test::HistoryChange;

// A text when the optional is set, otherwise the integer. An empty string is still a set text, so
// t("") binds '' and not NULL.
struct Param {
    std::optional<QString> text;
    long long integer = 0;
};
using Params = std::vector<Param>;

Param t(const char* utf8) { return {QString::fromUtf8(utf8), 0}; }
Param t(const QString& s) { return {s, 0}; }
// Text and integer are kept apart because SQLite does not treat '1' and 1 as equal where no column
// affinity converts them. The cases below therefore use both t("1") and i(1).
Param i(long long v) { return {std::nullopt, v}; }

class Db {
public:
    explicit Db(const std::string& file) {
        // Without SQLITE_OPEN_CREATE a missing shop is an error here instead of a new empty
        // database.
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + file);
        if (const zldr::Status s = zldr::db::sqlite::configure(db_); !s) throw std::runtime_error(s.message().toStdString());
    }
    // sqlite3_close refuses while statements are open; run() finalizes its statement before it
    // returns or reports a failed step.
    ~Db() { sqlite3_close(db_); }

    // Milliseconds of one run: prepared, bound, stepped to the end; rows counted.
    double run(const QString& sql, const Params& params, long long& rows) {
        // The clock starts before the text is converted and prepared, so the figure includes
        // compiling the statement as well as reading its rows.
        const auto t0 = Clock::now();
        sqlite3_stmt* st = nullptr;
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(db_, text.constData(), -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in " + sql.left(200).toStdString());
        // SQLite numbers parameters from 1, the vector from 0. SQLITE_TRANSIENT makes SQLite copy
        // the text, which it must, because u is gone before the first step.
        for (int k = 0; k < int(params.size()); ++k) {
            const Param& p = params[std::size_t(k)];
            if (p.text) {
                const QByteArray u = p.text->toUtf8();
                sqlite3_bind_text(st, k + 1, u.constData(), int(u.size()), SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_int64(st, k + 1, p.integer);
            }
        }
        rows = 0;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) ++rows;
        // Finalized before rc is checked, so a failed step does not leave the statement open when
        // the exception leaves. Finalizing repeats the error of that step, so the message is still
        // available.
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }

private:
    sqlite3* db_ = nullptr;
};

// The schema schedule on the shop until nothing of the name index is pending; with
// renewAll every goods item is made pending first, as after GOODS was made anew.
void bringUpToDate(const std::string& file, bool renewAll) {
    zldr::db::ConnectionInfo info;
    info.engine = zldr::db::Engine::Sqlite;
    info.sqliteFile = QString::fromStdString(file);
    zldr::schema::SchemaWorker worker(std::make_unique<zldr::schema::DbStatementExecutor>(info), zldr::schema::MainSchedule(),
                                      zldr::schema::WorkerNotices{[](const QString&) {}, [](const QString&) {}});
    // One cycle goes first because the statements below use GOODS_NAME_STALE. It is outside the
    // time reported further down.
    worker.runCycle();
    // SQLite needs the WHERE in an INSERT from a SELECT with ON CONFLICT; without it the parser
    // takes ON for a join condition. DO NOTHING keeps goods that are pending already.
    if (renewAll)
        worker.executor().execute(QStringLiteral("INSERT INTO GOODS_NAME_STALE (IDN) SELECT IDN FROM GOODS WHERE true "
                                                 "ON CONFLICT DO NOTHING"));
    const auto t0 = Clock::now();
    int cycles = 0;
    // The count is read before a cycle is run, so a shop with nothing pending reports 0 cycles.
    // The loop ends after 1000 cycles even if goods are still pending.
    for (; cycles < 1000; ++cycles) {
        const auto rows = worker.executor().lookup(QStringLiteral("select count(*) from GOODS_NAME_STALE")).rows;
        if (!rows.empty() && rows[0][0].toLongLong() == 0) break;
        worker.runCycle();
    }
    std::fprintf(stderr, "  name index renewed in %d cycles, %.1f s of work\n", cycles,
                 std::chrono::duration<double>(Clock::now() - t0).count());
    // The cycles after that merge what the renewal left in the index.
    for (int more = 0; more < 5; ++more) worker.runCycle();
}

// The two texts of one statement. They have separate parameters because the newer text may take
// more of them or take them in another form.
struct Case {
    QString label;
    QString before, after;
    Params params, afterParams;
};

// One statement of each form, with the parameters the benchmark's terminal sends.
std::vector<Case> cases() {
    // Texts are looked up by name, and at() throws on a name that is not in the list, which ends
    // the program with exit code 1.
    std::map<QString, HistoryChange> byName;
    for (const HistoryChange& h : zldr::test::HistoryChanges()) byName.emplace(h.name, h);
    std::vector<Case> out;
    // For statements whose two texts take the same parameters.
    auto add = [&](const char* name, Params p, const char* label = nullptr) {
        const HistoryChange& h = byName.at(QString::fromLatin1(name));
        out.push_back({QString::fromUtf8(label ? label : name), h.before, h.now, p, p});
    };
    add("waiting documents", {t("1"), t("W1"), t("0"), t(""), t("0"), t("")}, "poll: waiting documents");
    add("NEW_DOC_HEADER_IN count", {t("ПРИХОД"), i(1), t("W1"), i(0), i(0), t(""), i(0)});
    add("NEW_DOC_HEADER_IN headers", {t("ПРИХОД"), i(1), t("W1"), i(0), i(0), t(""), i(0)});
    add("NEW_DOC_HEADER_MOVE headers", {t("ПЕРЕМЕЩЕНИЕ"), i(1), t("W1"), t("W1")});
    add("NEW_DOC_HEADER_ORDER headers", {t("ЗАКАЗ"), i(1), t("W1")});
    add("receipt trade points", {i(1), t("W1"), i(1), t("W1")});
    // Gives "%МАРКА00042%". At both scales 20 goods carry the mark: the small shop has 10000 / 20
    // = 500 marks, so they are goods 42, 542, 1042 and so on up to 9542.
    const QString pattern = u'%' + QString::fromUtf8(shop::kSearchedMark).toUpper() + u'%';
    const HistoryChange& byNameSearch = byName.at(QStringLiteral("goods by name, per warehouse, name index"));
    // The newer text takes three parameters, with the index query made from the pattern placed
    // before the pattern itself.
    out.push_back({QStringLiteral("name search \"") + QString::fromUtf8(shop::kSearchedMark) + QStringLiteral("\" (per warehouse)"),
                   byNameSearch.before, byNameSearch.now, {t("W1"), t(pattern)},
                   {t("W1"), t(zldr::db::NameIndexQuery(pattern)), t(pattern)}});
    // A document's lines: the second as the key text before, as a range now.
    const Params key{t("ПРИХОД"), t("01.01.2031 09:00:00"), t("WT0000")};
    // WT0000 is the first waiting receipt the generator writes, dated 2031-01-01 09:00:00. Its one
    // wire date becomes two stored-form bounds one second apart, so this list has four values
    // where the key has three.
    const Params second{t("ПРИХОД"), t("2031-01-01 09:00:00"), t("2031-01-01 09:00:01"), t("WT0000")};
    const HistoryChange& lines = byName.at(QStringLiteral("document lines"));
    out.push_back({QStringLiteral("document lines"), lines.before, lines.now, key, second});
    const HistoryChange& bundle = byName.at(QStringLiteral("document goods bundle"));
    Params b = key, bs = second;
    // Both texts take the warehouse three more times after the document's own parameters: six
    // values before, seven now.
    for (int w = 0; w < 3; ++w) b.push_back(t("W1")), bs.push_back(t("W1"));
    out.push_back({QStringLiteral("document goods bundle"), bundle.before, bundle.now, b, bs});
    return out;
}

// The lower median, always a time that was measured: of 20 runs it is the tenth smallest. Takes a
// copy because it sorts.
double p50(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? NAN : v[(v.size() - 1) / 2];
}

struct Timing {
    double before = NAN, after = NAN;
    long long rowsBefore = -1, rowsAfter = -1;
};

}  // namespace

int main(int argc, char** argv) {
    try {
        int runs = 20;
        bool renewAll = false;
        for (int k = 1; k < argc; ++k) {
            const std::string a = argv[k];
            // Text that is not a number becomes 0 and is raised to 1, so there is always a time to
            // take the median of. A --runs with no value after it falls through to the usage
            // error.
            if (a == "--runs" && k + 1 < argc) runs = std::max(1, std::atoi(argv[++k]));
            else if (a == "--renew-all") renewAll = true;
            else throw std::runtime_error("usage: scale_texts [--runs R] [--renew-all]");
        }
        // The order matters: the table reads results[0] as the small shop and results[1] as the
        // large one.
        const shop::Scale* scales[] = {&shop::kSmall, &shop::kLarge};
        const std::vector<Case> all = cases();
        std::vector<std::vector<Timing>> results;
        for (const shop::Scale* s : scales) {
            const auto folder = shop::shopFolder(shop::cacheRoot(), *s);
            // The mark is checked and not the database file, which can also exist when the
            // generator stopped halfway.
            if (!std::filesystem::exists(shop::completeMark(folder)))
                throw std::runtime_error("no " + std::string(s->name) + " shop in " + folder.string() + ": run bench/scale.sh first");
            const std::string file = shop::databaseFile(folder).string();
            std::fprintf(stderr, "%s shop: %s\n", s->name, file.c_str());
            bringUpToDate(file, renewAll);
            // Opened after bringUpToDate() has returned, when its worker is already destroyed and
            // no longer works on the file.
            Db db(file);
            std::vector<Timing> row;
            for (const Case& c : all) {
                Timing timing;
                for (bool after : {false, true}) {
                    std::vector<double> ms;
                    long long rows = 0;
                    const QString& sql = after ? c.after : c.before;
                    const Params& p = after ? c.afterParams : c.params;
                    db.run(sql, p, rows);  // warms the cache
                    const auto start = Clock::now();
                    // Three runs are made however slow they are, unless fewer were asked for;
                    // later ones start only within 10 seconds. A statement of 4 s gets three runs,
                    // one of 3 s four, starting at 0, 3, 6 and 9 s.
                    for (int r = 0; r < runs && (r < 3 || Clock::now() - start < std::chrono::seconds(10)); ++r)
                        ms.push_back(db.run(sql, p, rows));
                    (after ? timing.after : timing.before) = p50(ms);
                    (after ? timing.rowsAfter : timing.rowsBefore) = rows;
                }
                row.push_back(timing);
            }
            results.push_back(row);
        }
        std::printf("\nStatement texts with the SQLite library, p50 of up to %d runs, ms (rows in brackets)\n", runs);
        std::printf("%-42s %12s %12s %12s %12s %10s\n", "statement", "small before", "small now", "large before", "large now",
                    "now L/S");
        for (std::size_t k = 0; k < all.size(); ++k) {
            const Timing& sm = results[0][k];
            const Timing& lg = results[1][k];
            auto cell = [](double ms, long long rows) {
                char b[48];
                std::snprintf(b, sizeof b, "%.2f (%lld)", ms, rows);
                return std::string(b);
            };
            // Padded here because printf counts bytes, not characters. The name search label has
            // 40 characters but 45 bytes in UTF-8, so "%-42s" would add no spaces and shift its
            // row.
            const QString label = all[k].label.leftJustified(42);
            // The last column is the growth of the newer text. The large shop has 100 times the
            // goods, so about 1 means the time does not depend on size and about 100 means it
            // grows in proportion.
            std::printf("%s %12s %12s %12s %12s %10.1f\n", label.toUtf8().constData(),
                        cell(sm.before, sm.rowsBefore).c_str(), cell(sm.after, sm.rowsAfter).c_str(),
                        cell(lg.before, lg.rowsBefore).c_str(), cell(lg.after, lg.rowsAfter).c_str(), lg.after / sm.after);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scale_texts: %s\n", e.what());
        return 1;
    }
}
