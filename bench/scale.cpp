// Every command of a shop's mix against the same shop at two sizes of its history, in one
// run, over TCP against the real server on its embedded database: the small shop (10 000
// goods and documents) and the large one (1 000 000 goods, 2 000 000 barcodes, 1 000 000
// completed documents with 10 000 000 lines, serial numbers and price checks in
// proportion). One terminal sends each command again and again; the table gives p50 and
// p99 at each size and the ratio of the two p50s. What a command returns is the same at
// both sizes (see scale_shop.h), so a ratio above 1 is what the history costs.
//
// The shops are generated once (in SQL, in one transaction, into a database the server's
// own schema worker made) and kept in ~/.cache/zldr-scale/ (ZLDR_SCALE_CACHE elsewhere);
// each run first puts back what the run before changed. A newer server that adds indexes
// adds them to the kept shop on its first start. Never fails on the figures.
//
//   scale [--runs R] [--budget S] [--sizes small,large] [--fresh] [--server BIN]

#include "scale_shop.h"
#include "zldr_server.h"

#include <sqlite3.h>

#include <functional>
#include <map>

namespace {

using namespace zldr::bench;
namespace shop = zldr::bench::shop;

// Defaults hold for whatever the command line leaves out. main fills one object and passes it on
// by const reference, so the choices are the same for both shops.
struct Options {
    std::string binary = ZLDR_SERVER_BINARY;
    int runs = 30;        // samples per command and size at most
    // Looked at between exchanges, so a slow one is never cut off. The spent time may pass the
    // budget by the length of the last exchange.
    double budget = 10;   // seconds per command and size, once 3 samples are in
    bool small = true, large = true;
    bool fresh = false;
};

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Decimal gigabytes, not 1024-based: 1 500 000 000 bytes print as "1.50 GB".
std::string gb(std::uintmax_t bytes) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f GB", double(bytes) / 1e9);
    return b;
}

// Adds up regular files at any depth. A folder that cannot be opened sets ec and gives an empty
// walk, so the sum is 0.
std::uintmax_t folderBytes(const fs::path& folder) {
    std::uintmax_t total = 0;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file(ec)) total += e.file_size(ec);
    return total;
}

// Ties one SQLite connection to a scope. ensureShop and measure both put it in a block of its own,
// so the benchmark never has the file open while its server is running.
struct Db {
    explicit Db(const fs::path& file) {
        if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open " + file.string());
        // SQLite then retries for up to 60 000 ms when another connection holds a lock, instead of
        // returning SQLITE_BUSY at once.
        sqlite3_busy_timeout(db, 60000);
    }
    ~Db() { sqlite3_close(db); }
    sqlite3* db = nullptr;
};

// A server whose database folder is the shop's folder in the cache.
class ShopServer {
public:
    // server_ is built first, in the initializer list, because the body needs its home path. The
    // empty second argument adds no settings lines.
    ShopServer(const Options& o, const fs::path& folder) : server_(o.binary, "") {
        fs::create_directories(folder / "DB");
        // The server writes under its own home, but the link sends the data to the cache folder,
        // where it outlives this object. The folder has to be an absolute path, since a relative
        // link target would be resolved from the server's home.
        fs::create_directory_symlink(folder / "DB", server_.home() + "/DB");
    }
    RealServer& server() { return server_; }
    // Started, and its schema worker has reached the database once (indexes a newer server
    // adds to an older shop are made before that).
    void start() {
        // Returns only when commands can be measured. The wait may last an hour because building
        // an index over the large shop takes long; on a timeout the server's log goes into the
        // exception.
        server_.start(true);
        if (!server_.waitLogLine("YES", std::chrono::seconds(3600)))
            throw std::runtime_error("the schema worker never reached the database:\n" + server_.logText());
    }

private:
    RealServer server_;
};

// The shop of that scale from the cache, generated first when missing.
fs::path ensureShop(const Options& o, const shop::Scale& scale) {
    // Each scale has a folder of its own, so remaking one shop leaves the other alone.
    const fs::path folder = shop::shopFolder(shop::cacheRoot(), scale);
    // This removes the completion mark too, so the test below fails and the shop is made again.
    if (o.fresh) fs::remove_all(folder);
    // The mark, not the database file, decides. It is written last, so a run interrupted halfway
    // leaves a folder without it.
    if (fs::exists(shop::completeMark(folder))) {
        std::fprintf(stderr, "%s shop: %s (kept)\n", scale.name, folder.c_str());
        return folder;
    }
    // Clears what an interrupted generation may have left, so the schema is made in an empty
    // folder.
    fs::remove_all(folder);
    std::fprintf(stderr, "%s shop: making the schema in %s ...\n", scale.name, folder.c_str());
    {
        // The server creates the tables and is stopped before the block ends; only then does the
        // generator open the same file.
        ShopServer s(o, folder);
        s.start();
        s.server().stop(std::chrono::seconds(60));
    }
    std::fprintf(stderr, "%s shop: generating (scale %lld) ...\n", scale.name, scale.s);
    const auto t0 = Clock::now();
    {
        // The block closes the connection before the mark is written and the folder is measured.
        Db db(shop::databaseFile(folder));
        shop::generate(db.db, scale);
    }
    const double seconds = secondsSince(t0);
    // Keep this after generate: an exception there skips it, and the next run starts over. Only
    // the existence of the file is tested, the text is for people.
    std::ofstream(shop::completeMark(folder)) << "generated in " << seconds << " s\n";
    std::fprintf(stderr, "%s shop: generated in %.0f s, %s\n", scale.name, seconds, gb(folderBytes(folder)).c_str());
    return folder;
}

// ---- the terminal

// Greeting, command line, request lines, everything until the server closes; empty when
// check accepts the reply, else what was wrong.
std::string exchange(int port, const std::string& command, const std::vector<std::string>& request,
                     const std::function<bool(const std::string&)>& check) {
    // An empty result means success throughout this file, and any other text is the reason for
    // failure. sample and measure use that text as the key when they count errors.
    GreetedSocket s = connectGreeted(port);
    if (s.fd < 0) return s.error;
    setTimeouts(s.fd, 1800);  // a long scan of the history may keep the next line waiting
    // Command and request lines go out in one write, each ended by CRLF, without waiting for an
    // answer between them.
    std::string out = command + "\r\n";
    for (const std::string& l : request) out += l + "\r\n";
    if (!sendAll(s.fd, out)) return s.fail(errnoText("send", errno));
    std::string reply;
    if (!s.reader.toClose(reply)) return s.fail("reply: " + s.reader.error());
    closeHard(s.fd);
    // Error lines are looked for before check runs, so the server's own message is reported rather
    // than "unexpected reply". With no newline after the error, find gives npos, the difference is
    // huge and min cuts the text to 160 characters.
    if (const std::size_t at = errorLine(reply); at != std::string::npos)
        return "error line '" + reply.substr(at, std::min<std::size_t>(reply.find('\n', at) - at, 160)) + "'";
    if (const std::size_t at = reply.find("<ERR"); at != std::string::npos) return "'" + reply.substr(at, 160) + "'";
    if (!check(reply)) return "unexpected reply '" + reply.substr(0, 200) + "'";
    return {};
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa". The tags counted here cannot overlap themselves.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The name is both the table label and the key in Results, so two commands must not share one.
struct Command {
    std::string name;
    // One exchange; i counts the exchanges of this command, warm-up included.
    std::function<std::string(int port, int i)> run;
};

// Each entry becomes a command of its own: "IN" is sent as NEW_DOC_HEADER_IN_T1. Adding a kind
// here adds a row to the table.
const char* const kKinds[] = {"IN", "OUT", "REVAL", "INV", "ORDER", "MOVE", "SPISANIE", "VOZVRATWAR", "VOZVRATENT",
                              "PRIYOMWAR", "PRIYOMENT", "AVLBGOODS"};

// The checks pin down how much comes back, not just that something does. A shop holding the wrong
// amount of data therefore shows up as an error and not as a misleading time.
std::vector<Command> commands() {
    std::vector<Command> c;
    // rfind with position 0 tests the prefix only. The "<" after the number stops a longer one
    // from passing: an expected 5 does not match "50<".
    c.push_back({"GETNEWDOC (poll)", [](int port, int) {
                     return exchange(port, "GETNEWDOC_T1", {"<STATUSNULL>"}, [](const std::string& r) {
                         return r.rfind("GETNEWDOC\r\n<COUNT_DOC_IN>" + std::to_string(shop::kWaitingPerKind) + "<", 0) == 0;
                     });
                 }});
    for (const char* kind : kKinds) {
        const std::string name = std::string("NEW_DOC_HEADER_") + kind;
        // name is captured by value because the lambda is stored and runs after the loop variable
        // is gone.
        c.push_back({name, [name](int port, int) {
                         return exchange(port, name + "_T1", {}, [name](const std::string& r) {
                             return r.rfind("<COUNT>" + std::to_string(shop::kWaitingPerKind) + "</COUNT>\r\n", 0) == 0 &&
                                    count(r, "<BEGIN_DOC_LINE_" + name + "_T1>") == std::size_t(shop::kWaitingPerKind);
                         });
                     }});
    }
    c.push_back({"GOODS_LOAD_BARCODES", [](int port, int i) {
                     // 7919 shares no factor with 10000, so the goods do not repeat within 10000
                     // calls: i = 0 gives 7919, i = 1 gives 15838 % 10000 = 5838. Asking for one
                     // item each time would mostly time a cached row.
                     const long long g = (7919LL * (i + 1)) % 10000;  // goods every shop has
                     const std::string idn = "<IDN>" + shop::goodsKey(g) + "</IDN>";
                     return exchange(port, "GOODS_LOAD_BARCODES_T1", {"<BARCODES>" + shop::barcodeOf(g) + "</BARCODES>"},
                                     [idn](const std::string& r) { return r.find(idn) != std::string::npos; });
                 }});
    // The same mark is searched every time. The number of <SN> tags must be exact and the ALL_ tag
    // must be present as well.
    c.push_back({"GETGOODSBYNAME", [](int port, int) {
                     return exchange(port, "GETGOODSBYNAME_T1",
                                     {std::string("<NAME>") + shop::kSearchedMark + "</NAME><IDN_GOODS_GROUP></IDN_GOODS_GROUP>"},
                                     [](const std::string& r) {
                                         return count(r, "<SN>") == std::size_t(shop::kMarkMatches) &&
                                                r.find("<ALL_GETGOODSBYNAME>") != std::string::npos;
                                     });
                 }});
    c.push_back({"GOODS_PRICECHECK", [](int port, int i) {
                     // The same walk with another step, also without a common factor with 10000: i
                     // = 0 gives 4729, i = 1 gives 9458.
                     const long long g = (104729LL * (i + 1)) % 10000;
                     return exchange(port, "GOODS_PRICECHECK_T1",
                                     {"<TTYPE>1</TTYPE><IDN_GOODS>" + shop::goodsKey(g) +
                                      "</IDN_GOODS><IDN_WAREHOUSE>W1</IDN_WAREHOUSE><IDN_DEV>T1</IDN_DEV><ENTER_IDN></ENTER_IDN>"
                                      "<ENTER_BARCODE>" + shop::barcodeOf(g) +
                                      "</ENTER_BARCODE><ENTER_ARTICUL></ENTER_ARTICUL><ENTER_NAME></ENTER_NAME><COUNT_ADD>1</COUNT_ADD>"
                                      "<IDN_PERSONAL>P1</IDN_PERSONAL><NAME_PERSONAL>Кладовщик</NAME_PERSONAL>"
                                      "<DATE_INS_TSD>05.03.2024 14:07:09</DATE_INS_TSD>"},
                                     [](const std::string& r) { return r.find("COMMIT_GOODS_PRICECHECK_T1") != std::string::npos; });
                 }});
    // One fixed serial number is asked for, and its story must have exactly three entries at
    // either size.
    c.push_back({"SNSTORY", [](int port, int) {
                     return exchange(port, "SNSTORY_T1",
                                     {std::string("<IDN_GOODS>") + shop::kStoryGoods + "</IDN_GOODS><SN_GOODS>" + shop::kStorySerial +
                                      "</SN_GOODS>"},
                                     [](const std::string& r) {
                                         return count(r, "<NUMBER>") == 3 && r.find("<ALL_SNSTORY>") != std::string::npos;
                                     });
                 }});
    // The listed count must equal kLifeListed whatever the size of the shop, so a difference in
    // time does not come from a longer list.
    c.push_back({"GETGOODS_LIFE", [](int port, int) {
                     return exchange(port, "GETGOODS_LIFE_T1",
                                     {"<DD_LIFE>30</DD_LIFE><TTYPE>1</TTYPE><IDDEV>T1</IDDEV><PERSONAL>P1</PERSONAL>"
                                      "<IDN_GOODS_GROUP></IDN_GOODS_GROUP><IDN_WAREHOUSE>W1</IDN_WAREHOUSE>"},
                                     [](const std::string& r) {
                                         return r.find("<COUNT>" + std::to_string(shop::kLifeListed) + "</COUNT>") != std::string::npos &&
                                                r.find("FINISHNEWLIFE") != std::string::npos;
                                     });
                 }});
    return c;
}

// The date and number are both derived from doc, so take and complete with the same doc name the
// same document. Only the status differs between the two.
std::string statusLine(const char* status, int doc) {
    return std::string("<STATUS>") + status + "</STATUS><TYPE>ПРИХОД</TYPE><DATE>" + shop::workDate(doc, true) +
           "</DATE><NUMBER>" + shop::workNumber(doc) + "</NUMBER><IDDEV>T1</IDDEV><NAME_OKWORK>Кладовщик</NAME_OKWORK>"
           "<NAME_COMPL>Кладовщик</NAME_COMPL><COUNT_SN>0</COUNT_SN><PACK>0</PACK>";
}

// The whole reply must equal these two lines; anything extra counts as a failure.
std::string take(int port, int doc) {
    return exchange(port, "SETDOCSTATUS_T1", {statusLine("ВРАБОТЕ", doc)},
                    [](const std::string& r) { return r == "<READY_SETDOCSTATUS>\r\n<COMMIT_SETDOCSTATUS>\r\n"; });
}

std::string complete(int port, int doc) {
    std::vector<std::string> lines{statusLine("ЗАВЕРШЕН", doc), "<COUNT>" + std::to_string(shop::kLinesPerDocument) + "</COUNT>"};
    for (int k = 1; k <= shop::kLinesPerDocument; ++k)
        lines.push_back("<LINENUM>" + std::to_string(k) + "</LINENUM><COUNT_FACT>" + std::to_string(k + 1) +
                        "</COUNT_FACT><NEW_GOODS>0</NEW_GOODS>");
    // Only the start is compared, since one ExecSQLOK pair per sent line follows. A missing pair
    // means a line was not confirmed.
    return exchange(port, "SETDOCSTATUS_T1", lines, [](const std::string& r) {
        return r.rfind("<READY_SETDOCSTATUS>\r\n<COMMIT_SETDOCSTATUS>\r\n", 0) == 0 &&
               count(r, "<ExecSQLOK></ExecSQLOK>") == std::size_t(shop::kLinesPerDocument);
    });
}

// ---- measuring

struct Figures {
    // Microseconds of successful exchanges only, without the warm-up. 32 bits hold about 4294
    // seconds.
    std::vector<std::uint32_t> us;
    // Error text and how often it occurred; printed under the table.
    std::map<std::string, int> errors;
};
using Results = std::map<std::string, Figures>;

// Repeats run after one exchange that warms the caches: until o.runs samples, or o.budget
// seconds once three samples are in.
void sample(const Options& o, Figures& f, const std::function<std::string(int)>& run) {
    // The warm-up uses i = 0 and the samples go on from 1, so commands that derive their goods
    // from i are timed on goods the warm-up did not ask for.
    int i = 0;
    if (std::string e = run(i++); !e.empty()) ++f.errors[e];
    const auto start = Clock::now();
    // With 30 runs and a budget of 10 s, exchanges of 4 s stop after three samples, at 12 s, and
    // exchanges of 1 s after about ten.
    while (int(f.us.size()) < o.runs && (f.us.size() < 3 || secondsSince(start) < o.budget)) {
        const auto t0 = Clock::now();
        const std::string e = run(i++);
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
        // A failure adds no sample, so it does not count towards o.runs. The fourth occurrence of
        // the same text ends the command, and a failed warm-up counts as one of them.
        if (e.empty()) f.us.push_back(std::uint32_t(us));
        else if (++f.errors[e] > 3) break;
    }
}

Results measure(const Options& o, const shop::Scale& scale, const fs::path& folder, std::vector<std::string>& order) {
    {
        // The reset needs the file to itself, so it is done and the connection closed before the
        // server starts.
        Db db(shop::databaseFile(folder));
        shop::reset(db.db, scale);
    }
    ShopServer s(o, folder);
    std::fprintf(stderr, "%s shop: starting the server ...\n", scale.name);
    const auto t0 = Clock::now();
    s.start();
    std::fprintf(stderr, "%s shop: database reached after %.1f s\n", scale.name, secondsSince(t0));
    const int port = s.server().port();
    Results r;
    // Each size fills the list anew with the same names, so the caller can use the last one for
    // all sizes.
    order.clear();
    for (const Command& c : commands()) {
        std::fprintf(stderr, "  %s ...\n", c.name.c_str());
        order.push_back(c.name);
        sample(o, r[c.name], [&](int i) { return c.run(port, i); });
    }
    // Take into work and complete, one work receipt after the other.
    order.push_back("SETDOCSTATUS take");
    order.push_back("SETDOCSTATUS complete");
    std::fprintf(stderr, "  SETDOCSTATUS ...\n");
    // References into a std::map stay valid when more keys are inserted, so took survives the next
    // line.
    Figures& took = r["SETDOCSTATUS take"];
    Figures& completed = r["SETDOCSTATUS complete"];
    // Each document is used once, and one more than the samples is needed for the warm-up: 30 runs
    // use 31 documents, or all kWorkDocuments if there are fewer.
    const int docs = std::min(shop::kWorkDocuments, o.runs + 1);
    for (int d = 0; d < docs; ++d) {
        // Take must come before complete. Each has its own timer and figures, and complete is
        // tried even if take failed. The time budget does not apply here.
        for (auto [f, fn] : {std::pair{&took, &take}, std::pair{&completed, &complete}}) {
            const auto t1 = Clock::now();
            const std::string e = fn(port, d);
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t1).count();
            if (!e.empty()) ++f->errors[e];
            else if (d > 0) f->us.push_back(std::uint32_t(us));  // the first is the warm-up
        }
    }
    // VmHWM is the peak resident size in kB from the process status, so it has to be read while
    // the server is still alive.
    const long peakKb = statusValue(s.server().pid(), "VmHWM");
    const std::string ended = s.server().stop(std::chrono::seconds(60));
    std::fprintf(stderr, "%s shop: server peak RSS %.0f MB, %s\n", scale.name, double(peakKb) / 1024.0, ended.c_str());
    return r;
}

// SIGPIPE is ignored so that sending to a connection the server has closed fails with an error
// that exchange can report, instead of ending the benchmark.
int scaleMain(const Options& o) {
    ::signal(SIGPIPE, SIG_IGN);
    // Small goes before large; the ratio below relies on that order. scales, folders and results
    // share one index.
    std::vector<const shop::Scale*> scales;
    if (o.small) scales.push_back(&shop::kSmall);
    if (o.large) scales.push_back(&shop::kLarge);
    std::vector<fs::path> folders;
    // Both shops are made ready before either is measured.
    for (const shop::Scale* s : scales) folders.push_back(ensureShop(o, *s));

    std::vector<Results> results;
    std::vector<std::string> order;
    for (std::size_t i = 0; i < scales.size(); ++i) results.push_back(measure(o, *scales[i], folders[i], order));

    std::printf("\nScale: one terminal, each command repeated (at most %d samples or %.0f s after 3), %u CPUs\n", o.runs,
                o.budget, std::thread::hardware_concurrency());
    for (std::size_t i = 0; i < scales.size(); ++i)
        std::printf("  %-5s shop: %lld goods, %lld barcodes, %lld completed documents with %lld lines, %lld serial numbers, "
                    "%lld price checks; %s in %s\n",
                    scales[i]->name, scales[i]->goods(), scales[i]->barcodes(), scales[i]->documents(), scales[i]->lines(),
                    scales[i]->serials(), scales[i]->priceChecks(), gb(folderBytes(folders[i])).c_str(),
                    folders[i].c_str());
    std::printf("\n%-26s", "command");
    for (const shop::Scale* s : scales) std::printf(" %5s %10s %10s", "n", (std::string(s->name) + " p50").c_str(), "p99 ms");
    if (scales.size() == 2) std::printf(" %10s", "p50 ratio");
    std::printf("\n");
    for (const std::string& name : order) {
        std::printf("%-26s", name.c_str());
        std::vector<double> p50s;
        for (Results& r : results) {
            // operator[] adds empty figures for a name that is missing, which is why results is
            // not const here.
            Figures& f = r[name];
            const std::size_t n = f.us.size();
            const double p50 = percentile(f.us, 0.5), p99 = percentile(f.us, 0.99);
            p50s.push_back(p50);
            std::printf(" %5zu %10s %10s", n, fmt("%.2f", p50).c_str(), fmt("%.2f", p99).c_str());
        }
        // Large over small: 2 ms against 5 ms prints 2.5. With one size there is nothing to
        // divide.
        if (p50s.size() == 2) std::printf(" %10s", fmt("%.1f", p50s[1] / p50s[0]).c_str());
        std::printf("\n");
    }
    // The heading appears once, before the first error, and not at all when there are none.
    bool header = false;
    for (std::size_t i = 0; i < scales.size(); ++i)
        for (const auto& [name, f] : results[i])
            for (const auto& [e, n] : f.errors) {
                if (!header) std::printf("\nerrors:\n");
                header = true;
                std::printf("  %-5s %-24s x%-4d %s\n", scales[i]->name, name.c_str(), n, e.c_str());
            }
    std::fflush(stdout);
    // Errors listed above do not change the exit code.
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return benchMain("scale", argc, argv, [&] {
        Options o;
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            // An option that needs a value but comes last matches no branch and ends in the usage
            // text.
            const bool more = i + 1 < argc;
            // At least 3, the number sample takes whatever the budget: "--runs 1" gives 3, and so
            // does text that is no number.
            if (a == "--runs" && more) o.runs = std::max(3, std::atoi(argv[++i]));
            else if (a == "--budget" && more) o.budget = std::atof(argv[++i]);
            else if (a == "--server" && more) o.binary = argv[++i];
            else if (a == "--fresh") o.fresh = true;
            else if (a == "--sizes" && more) {
                // Searched as substrings, so order and separator do not matter. A value naming
                // neither size is refused below.
                const std::string s = argv[++i];
                o.small = s.find("small") != std::string::npos;
                o.large = s.find("large") != std::string::npos;
            } else {
                std::fprintf(stderr, "usage: %s [--runs R] [--budget S] [--sizes small,large] [--fresh] [--server BIN]\n", argv[0]);
                return 2;
            }
        }
        if (!o.small && !o.large) {
            std::fprintf(stderr, "scale: --sizes names small, large or both\n");
            return 2;
        }
        return scaleMain(o);
    });
}
