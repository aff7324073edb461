// Shop load: N terminals (default 1000) running a shop floor's mix against the real server
// on its embedded database for a given time: connection tests, document polls, goods
// look-ups by barcode, a catalogue download now and then, documents taken into work and
// completed. Prints throughput, latency percentiles and errors per command, and the
// server's threads and resident memory over time. Then, as the ceiling, TESTCONNECTION
// alone with the same terminals against the real server and against a minimal greeting
// server. Never fails on the figures.
//
// The shop is seeded anew (--goods, --history), or with --shop small|large it is the
// scale benchmark's shop of that size from its cache (bench/scale.sh makes it): its
// catalogue and history as they are, the load's terminals (LT1 ...) and their documents
// added before the run and taken out again after it.
//
//   load [--terminals N] [--duration S] [--think-ms M] [--goods G] [--docs D] [--history H] [--ceiling S]
//        [--shop small|large] [--server BIN]
//   load --minimal-server        the comparison server; prints its port, serves until killed

#include "scale_shop.h"
#include "zldr_server.h"

#include <sqlite3.h>

#include <array>
#include <atomic>
#include <map>
#include <mutex>

namespace {

using namespace zldr::bench;

// One moment in two forms: seed() stores the headers under the second and statusLine() names them
// by the first. They have to change together.
const char* const kWireDate = "05.03.2024 14:07:09";
const char* const kStoredDate = "2024-03-05 14:07:09";

// The values index the names, latencies and errors, and kKinds is their number. A new kind goes
// before kKinds and needs a name in the same position, a weight in pick() and a case in
// Terminal::run().
enum Kind { Test, Poll, Lookup, Catalogue, Take, Complete, kKinds };
const char* const kKindNames[kKinds] = {"TESTCONNECTION", "GETNEWDOC", "GOODS_LOAD_BARCODES", "GOODS (catalogue)",
                                        "SETDOCSTATUS take", "SETDOCSTATUS complete"};

struct Options {
    std::string binary = ZLDR_SERVER_BINARY;
    int terminals = 1000;
    double duration = 60;
    double thinkMs = 5000;  // a person between two actions
    int goods = 10000;
    int docs = 3;          // per terminal, to take into work and complete
    int history = 20000;   // completed documents the polls pass over
    double ceiling = 15;
    const zldr::bench::shop::Scale* shop = nullptr;  // the scale benchmark's shop instead of a seeded one
};

namespace shop = zldr::bench::shop;

// The goods of the mix: 1 .. goods seeded, or the shop's 0 .. S - 1.
struct GoodsOfMix {
    bool scaleShop = false;
    long long goods = 0;
    long long pick(std::uint32_t random) const { return (scaleShop ? 0 : 1) + (long long)(random % std::uint64_t(goods)); }
    std::string key(long long g) const { return scaleShop ? shop::goodsKey(g) : "G" + std::to_string(g); }
    std::string barcode(long long g) const {
        return scaleShop ? shop::barcodeOf(g) : std::to_string(4600000000000LL + g);
    }
    long long last() const { return scaleShop ? goods - 1 : goods; }
};

// barcode(7) is 4600000000007. seed() and the look-ups both use this function, so each code asked
// for exists. The constant needs 64 bits.
std::string barcode(int goods) { return std::to_string(4600000000000LL + goods); }

// The load's terminals in a scale shop, and their documents: numbers the shop does not use.
std::string loadTerminal(int t) { return "LT" + std::to_string(t); }

void exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // The text is copied before SQLite's buffer is freed, because the exception outlives that
        // buffer.
        const std::string text = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error("seed: " + text);
    }
}

// Terminals, a catalogue and every terminal's documents, written into the database the
// server built before any terminal connects.
void seed(const std::string& file, const Options& o) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open " + file);
    // The server is already running on this file, so a lock it holds is waited for, up to ten
    // seconds.
    sqlite3_busy_timeout(db, 10000);
    try {
        // Takes the write lock at once, so waiting for the server happens here and not in the
        // middle of the rows. A single transaction also spares a commit for each insert.
        exec(db, "begin immediate");
        // The three helpers below all act on whichever statement st holds, so each one is
        // finalized before the next prepare replaces the pointer.
        sqlite3_stmt* st = nullptr;
        auto prepare = [&](const char* sql) {
            if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
        };
        auto step = [&] {
            // An insert returns no rows, so anything but DONE is a failure. The reset makes the
            // statement ready for the next binds.
            if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error(std::string("seed: ") + sqlite3_errmsg(db));
            sqlite3_reset(st);
        };
        auto text = [&](int i, const std::string& v) { sqlite3_bind_text(st, i, v.c_str(), -1, SQLITE_TRANSIENT); };
        prepare("insert into DEV (IDN, PRF) values (?, ?)");
        for (int t = 1; t <= o.terminals; ++t) {
            char prf[16];
            std::snprintf(prf, sizeof prf, "P%05d", t);
            // The same "T" and number that Terminal uses as its id.
            text(1, "T" + std::to_string(t));
            text(2, prf);
            step();
        }
        sqlite3_finalize(st);
        prepare("insert into GOODS (IDN, NAME, ARTICUL, PRICE) values (?, ?, ?, 12.5)");
        for (int g = 1; g <= o.goods; ++g) {
            text(1, "G" + std::to_string(g));
            text(2, "Товар номер " + std::to_string(g));
            text(3, "A" + std::to_string(g));
            step();
        }
        sqlite3_finalize(st);
        prepare("insert into BARCODES (IDN, BARCODE, UNIT, RATE) values (?, ?, 'шт', 1)");
        for (int g = 1; g <= o.goods; ++g) {
            text(1, "G" + std::to_string(g));
            text(2, barcode(g));
            step();
        }
        sqlite3_finalize(st);
        prepare("insert into DOC_HEADER (TYPE, DATE, NUMBER, STATUS) values ('ПРИХОД', ?, ?, 'НОВЫЙ')");
        for (int t = 1; t <= o.terminals; ++t)
            for (int d = 0; d < o.docs; ++d) {
                text(1, kStoredDate);
                // Terminal 12 gets L12-0, L12-1 and so on. Terminal::document() builds these
                // numbers again from its id and a counter, so both places must keep the same
                // pattern.
                text(2, "L" + std::to_string(t) + "-" + std::to_string(d));
                step();
            }
        sqlite3_finalize(st);
        prepare("insert into DOC_HEADER (TYPE, DATE, NUMBER, STATUS) values ('ПРИХОД', ?, ?, 'ЗАВЕРШЕН')");
        for (int d = 0; d < o.history; ++d) {
            text(1, kStoredDate);
            // The "H" keeps these numbers apart from the documents the terminals take.
            text(2, "H" + std::to_string(d));
            step();
        }
        sqlite3_finalize(st);
        exec(db, "commit");
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    sqlite3_close(db);
}

// Into a scale shop: the load's terminals in the shop's warehouse W1 (a bench run before
// that was cut short leaves its rows, which go first), and every terminal's documents to
// take, without a warehouse, so that the shop's own counts stay as the scale benchmark
// expects them. undo: only take them out again.
void seedScaleShop(const std::string& file, const Options& o, bool undo) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open " + file);
    sqlite3_busy_timeout(db, 60000);
    try {
        exec(db, "begin immediate");
        exec(db, "delete from DOC_HEADER where NUMBER like 'L%-%' and DATE = '" + std::string(kStoredDate) + "'");
        exec(db, "delete from DEV where IDN like 'LT%'");
        if (!undo && o.docs > 0) {
            exec(db, "with recursive n(t) as (select 1 union all select t + 1 from n where t < " + std::to_string(o.terminals) +
                         ") insert into DEV (IDN, PRF, IDN_WAREHOUSE) select 'LT' || t, printf('L%05d', t), 'W1' from n");
            exec(db, "with recursive n(t) as (select 1 union all select t + 1 from n where t < " + std::to_string(o.terminals) +
                         "), d(k) as (select 0 union all select k + 1 from d where k < " + std::to_string(o.docs) +
                         " - 1) insert into DOC_HEADER (TYPE, DATE, NUMBER, STATUS) select 'ПРИХОД', '" + kStoredDate +
                         "', 'L' || t || '-' || k, 'НОВЫЙ' from n cross join d");
        }
        exec(db, "commit");
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    sqlite3_close(db);
}

// ---- one terminal ----------------------------------------------------------------------

class Terminal {
public:
    Terminal(int port, int number, const Options& o, std::uint32_t seed, const GoodsOfMix& goods)
        : port_(port),
          id_(o.shop ? loadTerminal(number) : "T" + std::to_string(number)),
          ordinal_(std::to_string(number)),
          options_(o),
          goods_(goods),
          rng_(seed) {}

    // One exchange of the given kind; empty on success, else what went wrong.
    std::string run(Kind kind) {
        switch (kind) {
        case Test: return exchange("TESTCONNECTION", {}, [](const std::string& r) { return r == "TESTCONNECTION\r\n"; });
        case Poll:
            return exchange("GETNEWDOC_" + id_, {"<STATUSNULL>"},
                            [](const std::string& r) { return r.rfind("GETNEWDOC\r\n<", 0) == 0; });
        case Lookup: {
            const long long g = goods_.pick(rng_());
            const std::string idn = "<IDN>" + goods_.key(g) + "</IDN>";
            return exchange("GOODS_LOAD_BARCODES_" + id_, {"<BARCODES>" + goods_.barcode(g) + "</BARCODES>"},
                            [&](const std::string& r) { return r.find(idn) != std::string::npos; });
        }
        case Catalogue: {
            const std::string last = "<IDN>" + goods_.key(goods_.last()) + "</IDN>";
            return exchange("GOODS_" + id_, {}, [&](const std::string& r) { return r.find(last) != std::string::npos; });
        }
        case Take:
        case Complete: return document(kind);
        default: return "no such kind";
        }
    }

    // Take into work, or complete the document taken last; false when none is left.
    bool hasDocument(Kind kind) const { return kind == Complete ? taken_ : next_ < options_.docs; }

private:
    // Uses number_, so a take must have set it before this is called.
    std::string statusLine(const char* status) const {
        return std::string("<STATUS>") + status + "</STATUS><TYPE>ПРИХОД</TYPE><DATE>" + kWireDate + "</DATE><NUMBER>" +
               number_ + "</NUMBER><IDDEV>" + id_ + "</IDDEV><NAME>Кладовщик " + id_ + "</NAME>";
    }

    std::string document(Kind kind) {
        std::vector<std::string> lines;
        std::string expected = "<READY_SETDOCSTATUS>\r\n<COMMIT_SETDOCSTATUS>\r\n";
        if (kind == Take) {
            number_ = "L" + ordinal_ + "-" + std::to_string(next_);
            lines.push_back(statusLine("ВРАБОТЕ"));
        } else {
            lines.push_back(statusLine("ЗАВЕРШЕН"));
            const int count = 3;
            lines.push_back("<COUNT>" + std::to_string(count) + "</COUNT>");
            for (int n = 1; n <= count; ++n) {
                const long long g = goods_.pick(rng_());
                lines.push_back("<LINENUM>" + std::to_string(n) + "</LINENUM><IDN>" + goods_.key(g) +
                                "</IDN><COUNT_PLAN>0</COUNT_PLAN><COUNT_FACT>" + std::to_string(n) +
                                "</COUNT_FACT><PRICE_RETAIL>12.5</PRICE_RETAIL><BARCODE>" + goods_.barcode(g) + "</BARCODE>");
                expected += "<ExecSQLOK></ExecSQLOK>\r\n";
            }
        }
        const std::string error =
            exchange("SETDOCSTATUS_" + id_, lines, [&](const std::string& r) { return r.rfind(expected, 0) == 0; });
        // A take that failed may still have been stored: the next take uses the next document.
        if (kind == Take) ++next_;
        taken_ = kind == Take && error.empty();
        return error;
    }

    // Greeting, command line, request lines, then everything until the server closes.
    template <typename Check>
    std::string exchange(const std::string& command, const std::vector<std::string>& request, Check check) {
        // Each exchange has a connection of its own, so the latency measured around run() includes
        // connecting and the greeting.
        GreetedSocket s = connectGreeted(port_);
        if (s.fd < 0) return s.error;
        const int fd = s.fd;
        Reader& reader = s.reader;
        std::string out = command + "\r\n";
        // The command and all its lines go out together, without waiting for the server to say it
        // is ready.
        for (const std::string& l : request) out += l + "\r\n";
        if (!sendAll(fd, out)) return s.fail(errnoText("send", errno));
        std::string reply;
        // The server's close ends the reply; there is no length or end mark to look for.
        if (!reader.toClose(reply)) return s.fail("reply: " + reader.error());
        closeHard(fd);
        // Known failures are looked for before the kind's own check, so the table names the cause
        // and not just an unexpected reply. The returned texts are keys of the error counts, and
        // equal ones add up.
        if (reply.find(kUnavailable) != std::string::npos) return "reply: database unavailable";
        // Cuts the line at its end or after 120 characters. If no newline follows, npos - at is
        // huge and the minimum takes 120.
        if (const std::size_t at = errorLine(reply); at != std::string::npos)
            return "reply: error line '" + reply.substr(at, std::min<std::size_t>(reply.find('\n', at) - at, 120)) + "'";
        if (reply.find("<ERR") != std::string::npos) return "reply: '" + reply.substr(reply.find("<ERR"), 120) + "'";
        if (!check(reply)) return "reply: unexpected '" + reply.substr(0, 120) + "'";
        return {};
    }

    int port_;
    std::string id_;
    std::string ordinal_;  // the terminal's number, in its document numbers
    const Options& options_;
    const GoodsOfMix& goods_;
    std::mt19937 rng_;
    int next_ = 0;
    bool taken_ = false;
    std::string number_;
};

// What one terminal does next, by weight: mostly tests, polls and scans.
Kind pick(std::mt19937& rng, const Terminal& t) {
    // The weights add up to 1000, the range of r, so each is a share in thousandths. With r = 600,
    // Test leaves 350, Poll leaves 50, and 50 < 400 picks Lookup. Changing a weight means
    // adjusting another, or the modulus below.
    static const std::array<std::pair<Kind, int>, kKinds> weights{
        {{Test, 250}, {Poll, 300}, {Lookup, 400}, {Catalogue, 1}, {Take, 25}, {Complete, 24}}};
    for (;;) {
        int r = int(rng() % 1000);
        for (const auto& [kind, w] : weights) {
            if (r < w) {
                // A take drawn while a document is still open becomes its completion, since
                // document() would otherwise overwrite number_ and lose it.
                if (kind == Take && t.hasDocument(Complete)) return Complete;  // finish what it holds first
                // The break leaves only the inner loop, so a new number is drawn. Once a terminal
                // has used up its documents, the other kinds share the whole load.
                if ((kind == Take || kind == Complete) && !t.hasDocument(kind)) break;
                return kind;
            }
            r -= w;
        }
    }
}

// Filled once by each thread at its end, under the mutex. During the run the threads keep their
// own figures, so the locking does not disturb the latencies.
struct Totals {
    std::mutex mutex;
    std::array<std::vector<std::uint32_t>, kKinds> latencies;  // microseconds
    std::array<std::map<std::string, std::uint64_t>, kKinds> errors;
};

// The exchanges are the running total at that moment, not the number since the last sample.
struct Sample {
    double seconds;
    std::uint64_t exchanges;
    long threads, rssKb;
};

// Counts good and failed exchanges of the mix while it runs, so the samples can show progress
// before the threads hand in their results. The ceiling runs do not add to it.
std::atomic<std::uint64_t> gExchanges{0};

void runMix(int port, const Options& o, const GoodsOfMix& goods, Totals& totals, pid_t server, std::vector<Sample>& samples) {
    std::atomic<bool> stop{false};
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.duration));
    std::vector<std::thread> threads;
    threads.reserve(std::size_t(o.terminals));
    for (int i = 1; i <= o.terminals; ++i) {
        threads.emplace_back([&, i] {
            std::mt19937 rng(std::uint32_t(i) * 7919u);
            Terminal t(port, i, o, std::uint32_t(i), goods);
            std::exponential_distribution<double> think(1.0 / std::max(o.thinkMs, 0.001));
            std::array<std::vector<std::uint32_t>, kKinds> mine;
            std::array<std::map<std::string, std::uint64_t>, kKinds> errors;
            // Spread the first exchanges over one think time.
            std::this_thread::sleep_for(std::chrono::microseconds(std::int64_t(rng() % std::uint32_t(o.thinkMs * 1000 + 1))));
            while (Clock::now() < deadline && !stop) {
                const Kind k = pick(rng, t);
                const auto t0 = Clock::now();
                const std::string error = t.run(k);
                const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
                if (error.empty()) mine[k].push_back(std::uint32_t(us));
                else ++errors[k][error];
                ++gExchanges;
                std::this_thread::sleep_for(std::chrono::microseconds(std::int64_t(think(rng) * 1000)));
            }
            std::lock_guard lock(totals.mutex);
            for (int k = 0; k < kKinds; ++k) {
                totals.latencies[k].insert(totals.latencies[k].end(), mine[k].begin(), mine[k].end());
                for (const auto& [e, n] : errors[k]) totals.errors[k][e] += n;
            }
        });
    }
    // The server's figures every tenth of the run (at least every 10 s).
    const double every = std::min(10.0, std::max(1.0, o.duration / 10));
    auto next = start;
    while (Clock::now() < deadline) {
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        samples.push_back({s, gExchanges.load(), statusValue(server, "Threads"), statusValue(server, "VmRSS")});
        next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(every));
        std::this_thread::sleep_until(std::min(next, deadline));
    }
    samples.push_back({std::chrono::duration<double>(Clock::now() - start).count(), gExchanges.load(),
                       statusValue(server, "Threads"), statusValue(server, "VmRSS")});
    for (auto& t : threads) t.join();
}

// TESTCONNECTION back to back from every terminal: exchanges per second and the errors.
struct Ceiling {
    double rate = 0, p50 = NAN, p99 = NAN;
    std::map<std::string, std::uint64_t> errors;
};

Ceiling runCeiling(int port, int terminals, double seconds, const GoodsOfMix& goods) {
    Ceiling c;
    std::mutex mutex;
    std::vector<std::uint32_t> all;
    std::atomic<bool> go{false};
    Clock::time_point deadline;
    std::vector<std::thread> threads;
    for (int i = 1; i <= terminals; ++i)
        threads.emplace_back([&, i] {
            Options o;
            Terminal t(port, i, o, 1, goods);
            std::vector<std::uint32_t> mine;
            std::map<std::string, std::uint64_t> errors;
            while (!go) std::this_thread::yield();
            while (Clock::now() < deadline) {
                const auto t0 = Clock::now();
                const std::string e = t.run(Test);
                if (e.empty())
                    mine.push_back(std::uint32_t(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count()));
                else
                    ++errors[e];
            }
            std::lock_guard lock(mutex);
            all.insert(all.end(), mine.begin(), mine.end());
            for (const auto& [e, n] : errors) c.errors[e] += n;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = Clock::now();
    deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    go = true;
    for (auto& t : threads) t.join();
    c.rate = double(all.size()) / std::chrono::duration<double>(Clock::now() - start).count();
    c.p50 = percentile(all, 0.50);
    c.p99 = percentile(all, 0.99);
    return c;
}

void printErrors(const char* what, const std::map<std::string, std::uint64_t>& errors) {
    for (const auto& [e, n] : errors) std::printf("  %-22s x%-8llu %s\n", what, static_cast<unsigned long long>(n), e.c_str());
}

int loadMain(const Options& o) {
    ::signal(SIGPIPE, SIG_IGN);
    raiseOpenFileLimit();
    RealServer real(o.binary, "");  // the settings a shop runs with
    GoodsOfMix goods{o.shop != nullptr, o.shop ? o.shop->goods() : o.goods};
    std::string shopFile;
    if (o.shop) {
        const fs::path folder = shop::shopFolder(shop::cacheRoot(), *o.shop);
        if (!fs::exists(shop::completeMark(folder)))
            throw std::runtime_error("no " + std::string(o.shop->name) + " shop in " + folder.string() +
                                     ": make it with bench/scale.sh --sizes " + o.shop->name);
        shopFile = shop::databaseFile(folder).string();
        std::fprintf(stderr, "seeding %d terminals and %d documents to take into %s ...\n", o.terminals, o.terminals * o.docs,
                     shopFile.c_str());
        seedScaleShop(shopFile, o, false);
        fs::create_directory_symlink(folder / "DB", real.home() + "/DB");
    }
    std::fprintf(stderr, "starting %s in %s ...\n", o.binary.c_str(), real.home().c_str());
    real.start(o.shop != nullptr);
    // A newer server makes its indexes on an older shop first.
    if (!real.waitLogLine("YES", std::chrono::seconds(o.shop ? 3600 : 60))) throw std::runtime_error("the database never came up");
    if (!o.shop) {
        std::fprintf(stderr, "seeding %d terminals, %d goods, %d documents to take, %d completed ...\n", o.terminals, o.goods,
                     o.terminals * o.docs, o.history);
        seed(real.databaseFile(), o);
    }

    Totals totals;
    std::vector<Sample> samples;
    std::fprintf(stderr, "mix: %d terminals for %.0f s ...\n", o.terminals, o.duration);
    runMix(real.port(), o, goods, totals, real.pid(), samples);
    std::fprintf(stderr, "ceiling: TESTCONNECTION x%d for %.0f s each ...\n", o.terminals, o.ceiling);
    const Ceiling ours = runCeiling(real.port(), o.terminals, o.ceiling, goods);
    const long peakKb = statusValue(real.pid(), "VmHWM");
    const auto crashed = real.ended();
    const std::string stopped = crashed ? "ENDED UNDER LOAD: " + *crashed : real.stop(std::chrono::seconds(60));
    if (o.shop) seedScaleShop(shopFile, o, true);
    Ceiling minimal;
    {
        MinimalServer m;
        m.start(selfPath());
        minimal = runCeiling(m.port(), o.terminals, o.ceiling, goods);
    }

    if (o.shop)
        std::printf("\nShop load: %d terminals, %.0f s, think time %.0f ms (exponential), the %s scale shop (%lld goods, "
                    "%lld barcodes, %lld completed documents with %lld lines), %d documents to take, %u CPUs\n",
                    o.terminals, o.duration, o.thinkMs, o.shop->name, o.shop->goods(), o.shop->barcodes(),
                    o.shop->documents(), o.shop->lines(), o.terminals * o.docs, std::thread::hardware_concurrency());
    else
        std::printf("\nShop load: %d terminals, %.0f s, think time %.0f ms (exponential), %d goods, %d documents to take, "
                    "%d completed, %u CPUs\n",
                    o.terminals, o.duration, o.thinkMs, o.goods, o.terminals * o.docs, o.history,
                    std::thread::hardware_concurrency());
    std::printf("%-24s %10s %8s %9s %9s %9s %9s %8s\n", "command", "exchanges", "per s", "p50 ms", "p90 ms", "p99 ms",
                "max ms", "errors");
    std::uint64_t allOk = 0, allErrors = 0;
    for (int k = 0; k < kKinds; ++k) {
        auto& v = totals.latencies[k];
        std::uint64_t errors = 0;
        for (const auto& [e, n] : totals.errors[k]) errors += n;
        allOk += v.size();
        allErrors += errors;
        const double mx = v.empty() ? NAN : double(*std::max_element(v.begin(), v.end())) / 1000.0;
        const double p50 = percentile(v, 0.5), p90 = percentile(v, 0.9), p99 = percentile(v, 0.99);
        std::printf("%-24s %10zu %8.1f %9s %9s %9s %9s %8llu\n", kKindNames[k], v.size(), double(v.size()) / o.duration,
                    fmt("%.2f", p50).c_str(), fmt("%.2f", p90).c_str(), fmt("%.2f", p99).c_str(), fmt("%.1f", mx).c_str(),
                    static_cast<unsigned long long>(errors));
    }
    std::printf("%-24s %10llu %8.1f %9s %9s %9s %9s %8llu\n", "all", static_cast<unsigned long long>(allOk),
                double(allOk) / o.duration, "", "", "", "", static_cast<unsigned long long>(allErrors));

    std::printf("\n%8s %12s %8s %10s\n", "time s", "exchanges", "threads", "RSS MB");
    for (const Sample& s : samples)
        std::printf("%8.0f %12llu %8ld %10.1f\n", s.seconds, static_cast<unsigned long long>(s.exchanges), s.threads,
                    double(s.rssKb) / 1024.0);
    std::printf("peak RSS %.1f MB; server %s\n", double(peakKb) / 1024.0, stopped.c_str());

    std::printf("\nTESTCONNECTION back to back, %d terminals, %.0f s each\n", o.terminals, o.ceiling);
    std::printf("%-12s %10s %9s %9s %8s\n", "server", "per s", "p50 ms", "p99 ms", "errors");
    auto row = [&](const char* name, const Ceiling& c) {
        std::uint64_t e = 0;
        for (const auto& [k, n] : c.errors) e += n;
        std::printf("%-12s %10.0f %9s %9s %8llu\n", name, c.rate, fmt("%.2f", c.p50).c_str(), fmt("%.2f", c.p99).c_str(),
                    static_cast<unsigned long long>(e));
    };
    row("zldrserver", ours);
    row("minimal", minimal);
    std::printf("ours/minimal %.2f (aim: at least 0.50)\n", minimal.rate > 0 ? ours.rate / minimal.rate : NAN);

    bool header = false;
    for (int k = 0; k < kKinds; ++k)
        if (!totals.errors[k].empty()) {
            if (!header) std::printf("\nerrors:\n");
            header = true;
            printErrors(kKindNames[k], totals.errors[k]);
        }
    printErrors("ceiling zldrserver", ours.errors);
    printErrors("ceiling minimal", minimal.errors);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return benchMain("load", argc, argv, [&] {
        Options o;
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            const bool more = i + 1 < argc;
            if (a == "--server" && more) o.binary = argv[++i];
            else if (a == "--terminals" && more) o.terminals = std::atoi(argv[++i]);
            else if (a == "--duration" && more) o.duration = std::atof(argv[++i]);
            else if (a == "--think-ms" && more) o.thinkMs = std::atof(argv[++i]);
            else if (a == "--goods" && more) o.goods = std::atoi(argv[++i]);
            else if (a == "--docs" && more) o.docs = std::atoi(argv[++i]);
            else if (a == "--history" && more) o.history = std::atoi(argv[++i]);
            else if (a == "--ceiling" && more) o.ceiling = std::atof(argv[++i]);
            else if (a == "--shop" && more && std::string(argv[i + 1]) == "small") o.shop = &shop::kSmall, ++i;
            else if (a == "--shop" && more && std::string(argv[i + 1]) == "large") o.shop = &shop::kLarge, ++i;
            else {
                std::fprintf(stderr,
                             "usage: %s [--terminals N] [--duration S] [--think-ms M] [--goods G] [--docs D] "
                             "[--history H] [--ceiling S] [--shop small|large] [--server BIN]\n",
                             argv[0]);
                return 2;
            }
        }
        if (o.terminals <= 0 || o.duration <= 0 || o.goods <= 0 || o.docs < 0 || o.history < 0 || o.ceiling <= 0 || o.thinkMs < 0) {
            std::fprintf(stderr, "load: every figure must be positive\n");
            return 2;
        }
        return loadMain(o);
    });
}
