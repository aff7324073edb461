// Shop-floor queries on a full catalogue: the name search ("GETGOODSBYNAME_") and the
// price dialogue ("GETNEWPRICEFORNEW_DOC", one request line per goods item) over TCP
// against the real server in warehouse mode, timed in the same run against the SQLite
// library in this process answering the same questions from the same file (the engine's
// own cost, without protocol, network or Unicode case folding), and the cost of reading
// the whole price list, which a dialogue that loads its list first would pay before its
// first answer. Prints one table; never fails on the figures.
//
//   shop_floor [--goods N] [--requests R] [--runs K] [--server BIN]

#include "zldr_server.h"

#include <sqlite3.h>

#include <cstdio>

namespace {

using namespace zldr::bench;

// The word is in lower case while fill() stores it capitalised, so the server has to fold case to
// find a name. The in-process query looks for the stored spelling, because SQLite's instr()
// compares exactly.
const char* const kSearch = "<NAME>молоко</NAME><IDN_GOODS_GROUP></IDN_GOODS_GROUP>";

// The duration has a floating-point count, so fractions of a millisecond survive; an integer
// duration would cut short times down to whole milliseconds.
double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Owns one SQLite connection and turns failures into exceptions. Statements from prepare() belong
// to the caller and must be finalized before the Db goes, because sqlite3_close refuses to close a
// connection that still has live statements.
class Db {
public:
    explicit Db(const std::string& file) {
        if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("cannot open " + file);
    }
    ~Db() { sqlite3_close(db_); }
    // Runs several statements separated by semicolons in one call. The first one that fails ends
    // the run, and the rest are not executed.
    void exec(const char* sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            // SQLite allocated the message, so it is copied before sqlite3_free releases it; the
            // exception then carries its own text.
            const std::string text = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(text);
        }
    }
    // The length -1 makes SQLite read the text up to its terminating NUL. The text is expected to
    // hold one statement, since the position of a remainder is not asked for.
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
        return s;
    }

private:
    sqlite3* db_ = nullptr;
};

// Goods whose names are two of seven words and a weight (about a quarter hold "Молоко"),
// all of them stocked in the terminal's warehouse.
void fill(const std::string& file, int goods) {
    // The tables must already exist and the server must be stopped, which is why main() starts and
    // stops it once before calling this.
    Db db(file);
    const std::string n = std::to_string(goods);
    // Everything goes into one transaction, so a failure part-way leaves no half-filled catalogue.
    // Row i is fully determined by its number: i = 15 gives IDN 00000015, words 15 % 7 = 1 and 15
    // / 7 % 7 = 2, hence "Кефир Сыр 16г", with price 0.15 and balance 15. The warehouse row has
    // the price 1.15, one more than in GOODS, so the two sources can be told apart. The word
    // "Молоко" is first or second in 13 of each 49 consecutive rows.
    db.exec(("BEGIN;"
             "INSERT INTO WAREHOUSE(IDN, NM, TTYPE) VALUES ('W1', 'Магазин', 0);"
             "INSERT INTO DEV(IDN, PRF, IDN_WAREHOUSE) VALUES ('T1', 'ТДАА', 'W1');"
             "UPDATE SETTING SET wardef = 1;"
             "CREATE TEMP TABLE words(k INTEGER PRIMARY KEY, w TEXT);"
             "INSERT INTO words VALUES (0, 'Молоко'), (1, 'Кефир'), (2, 'Сыр'), (3, 'Хлеб'), (4, 'Масло'),"
             " (5, 'сливочное'), (6, 'Творог');"
             "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + n + " - 1) "
             "INSERT INTO GOODS(IDN, NAME, ARTICUL, PRICE, BALANCE, TTYPE, SN, TNGWGHT) "
             "SELECT printf('%08d', i), (SELECT w FROM words WHERE k = i % 7) || ' ' || "
             "(SELECT w FROM words WHERE k = (i / 7) % 7) || ' ' || (i % 1000 + 1) || 'г', "
             "printf('ART-%07d', i), (i % 100000) / 100.0, i % 50, 0, 0, 0 FROM n;"
             "INSERT INTO GOODS_WAREHOUSE(IDN_GOODS, IDN_WAREHOUSE, PRICE, BALANCE) "
             "SELECT IDN, 'W1', PRICE + 1, BALANCE FROM GOODS;"
             "COMMIT;")
                .c_str());
}

// A greeted connection to the server.
struct Terminal {
    // Returns once the greeting has been read, so a clock started afterwards leaves out connecting
    // and being greeted.
    explicit Terminal(int port) : fd(open(port)), reader(fd) {
        const auto greeting = reader.line();
        if (!greeting || *greeting != "ZELDAR") throw std::runtime_error("no greeting: " + reader.error());
    }
    ~Terminal() { ::close(fd); }
    static int open(int port) {
        std::string error;
        const int fd = connectTo(port, error);
        if (fd < 0) throw std::runtime_error(error);
        return fd;
    }
    // Must stay declared ahead of reader: members are initialised in declaration order, and reader
    // is built from fd.
    int fd;
    Reader reader;
};

// One timed name search: the elapsed time and the number of goods it returned, which lets the two
// sides be checked against each other.
struct Search {
    double ms = 0;
    std::size_t lines = 0;
};

// From the command line to the close; the goods lines counted.
Search searchByName(int port) {
    Terminal t(port);
    // Started after the greeting, so the figure covers the command, the search and the transfer of
    // the whole reply.
    const auto start = Clock::now();
    sendAll(t.fd, std::string("GETGOODSBYNAME_T1\r\n") + kSearch + "\r\n");
    std::string rest;
    // The reply has no length or end line that is looked for here; the server closing the
    // connection marks its end.
    t.reader.toClose(rest);
    Search s;
    // Taken before the counting loop, so scanning the reply text is not charged to the server.
    s.ms = msSince(start);
    // Each goods item carries one <SN> tag, so the tags are counted instead of parsing lines. The
    // ++at steps past the match just found; without it the same tag would be found forever.
    for (std::size_t at = 0; (at = rest.find("<SN>", at)) != std::string::npos; ++at) ++s.lines;
    return s;
}

// The same rows from the library: scan, match, sort, one line of text each.
Search searchInProcess(const std::string& file) {
    // Opened before the clock starts, whereas compiling the statement is timed. Each call has a
    // new connection and therefore starts with an empty SQLite page cache of its own.
    Db db(file);
    const auto start = Clock::now();
    // The LEFT JOIN keeps goods that have no row in warehouse W1, and coalesce() then reports
    // their price and balance as 0.
    sqlite3_stmt* q = db.prepare(
        "SELECT coalesce(g.SN, 0), g.NAME, g.IDN, g.ARTICUL, g.TNGWGHT, coalesce(gw.PRICE, 0), coalesce(gw.BALANCE, 0) "
        "FROM GOODS g LEFT JOIN GOODS_WAREHOUSE gw ON gw.IDN_GOODS = g.IDN AND gw.IDN_WAREHOUSE = 'W1' "
        "WHERE instr(g.NAME, 'Молоко') > 0 ORDER BY g.NAME");
    Search s;
    std::string out;
    char line[512];
    while (sqlite3_step(q) == SQLITE_ROW) {
        std::snprintf(line, sizeof line,
                      "<SN>%s</SN><NAME>%s</NAME><IDN>%s</IDN><ARTICUL>%s</ARTICUL><TNGWGHT>%s</TNGWGHT><PRICE>%s</PRICE>"
                      "<BALANCE>%s</BALANCE>\r\n",
                      sqlite3_column_text(q, 0), sqlite3_column_text(q, 1), sqlite3_column_text(q, 2),
                      sqlite3_column_text(q, 3), sqlite3_column_text(q, 4), sqlite3_column_text(q, 5),
                      sqlite3_column_text(q, 6));
        // The text is not used afterwards; it is built so that the time includes producing the
        // reply lines, as the server must.
        out += line;
        ++s.lines;
    }
    sqlite3_finalize(q);
    s.ms = msSince(start);
    return s;
}

// Request keys: mostly goods that exist, every tenth one that does not.
std::vector<std::string> requestKeys(int goods, int requests) {
    // The fixed seed makes the keys the same for equal arguments, so runs can be compared with
    // each other.
    std::mt19937 rng(20240505);
    std::vector<std::string> keys;
    char buf[32];
    for (int i = 0; i < requests; ++i) {
        // For i = 9 the key is "X0000009". fill() writes eight digits as IDN, so an X key matches
        // nothing; 2000 requests hold 200 of these and 1800 existing goods.
        if (i % 10 == 9) std::snprintf(buf, sizeof buf, "X%07d", i);
        else std::snprintf(buf, sizeof buf, "%08d", int(rng() % unsigned(goods)));
        keys.emplace_back(buf);
    }
    return keys;
}

// Result of one series of look-ups. firstMs is set by the dialogue over TCP and stays 0 for the
// in-process look-ups; priced counts the keys that were found.
struct Dialogue {
    double firstMs = 0, totalMs = 0;
    int priced = 0;
};

// Each request line sent after the answer to the one before, as a terminal does.
Dialogue priceDialogue(int port, const std::vector<std::string>& keys) {
    Terminal t(port);
    Dialogue d;
    const auto start = Clock::now();
    sendAll(t.fd, "GETNEWPRICEFORNEW_DOC_T1\r\n");
    // No request goes out before the ready line. An empty optional compares unequal too, so a
    // time-out or a close ends here as well as a different line.
    if (t.reader.line() != std::optional<std::string>("<READY_GETNEWPRICEFORNEW_DOC>"))
        throw std::runtime_error("no ready line: " + t.reader.error());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        sendAll(t.fd, "<IDN_GOODS>" + keys[i] + "</IDN_GOODS>\r\n");
        const auto answer = t.reader.line();
        if (!answer) throw std::runtime_error("no answer: " + t.reader.error());
        // Covers the command, the ready line and the first request with its answer, but not the
        // connection and greeting.
        if (i == 0) d.firstMs = msSince(start);
        // rfind with position 0 tests the start of the line only. An answer that starts otherwise
        // still completes the request but is not counted as priced.
        if (answer->rfind("<IDN>", 0) == 0) ++d.priced;
    }
    // Takes the place of a goods key to end the dialogue. The total time runs on until the server
    // has closed the connection.
    sendAll(t.fd, "<IDN_GOODS>ALL_IDN_GOODS</IDN_GOODS>\r\n");
    std::string rest;
    t.reader.toClose(rest);
    d.totalMs = msSince(start);
    return d;
}

// The same look-ups from the library, one keyed SELECT each.
Dialogue pricesInProcess(const std::string& file, const std::vector<std::string>& keys) {
    Db db(file);
    Dialogue d;
    const auto start = Clock::now();
    // Compiled once and reused for all keys, so the compile cost is spread over the whole series.
    sqlite3_stmt* q = db.prepare(
        "SELECT gw.IDN_GOODS, coalesce(gw.PRICE, 0), coalesce(gw.BALANCE, 0) FROM GOODS_WAREHOUSE gw "
        "WHERE gw.IDN_WAREHOUSE = 'W1' AND gw.IDN_GOODS = ?");
    for (const std::string& k : keys) {
        // SQLITE_STATIC makes SQLite use the string without copying it. That holds because keys
        // outlives the statement and is not changed in the loop.
        sqlite3_bind_text(q, 1, k.c_str(), -1, SQLITE_STATIC);
        if (sqlite3_step(q) == SQLITE_ROW) ++d.priced;
        // A statement that has been stepped must be reset before it can be bound again; otherwise
        // the next bind is refused and the old key stays.
        sqlite3_reset(q);
    }
    sqlite3_finalize(q);
    d.totalMs = msSince(start);
    return d;
}

// The whole price list of the warehouse, read into memory in key order.
double wholeListInProcess(const std::string& file) {
    Db db(file);
    const auto start = Clock::now();
    sqlite3_stmt* q = db.prepare(
        "SELECT gw.IDN_GOODS, coalesce(gw.PRICE, 0), coalesce(gw.BALANCE, 0) FROM GOODS_WAREHOUSE gw "
        "WHERE gw.IDN_WAREHOUSE = 'W1' ORDER BY gw.IDN_GOODS");
    // The text pointer from SQLite is valid only until the next step, so each key is copied into a
    // string. The list is freed after the return value is computed and so outside the time.
    std::vector<std::pair<std::string, double>> list;
    while (sqlite3_step(q) == SQLITE_ROW)
        list.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)), sqlite3_column_double(q, 1));
    sqlite3_finalize(q);
    return msSince(start);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        int goods = 200000, requests = 2000, runs = 3;
        std::string binary = ZLDR_SERVER_BINARY;
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            // The lower bound of 1 also catches text that atoi turns into 0. requestKeys() takes a
            // remainder by goods, the per-answer figure divides by requests, and zero runs would
            // leave the starting values in the table.
            if (a == "--goods" && i + 1 < argc) goods = std::max(1, std::atoi(argv[++i]));
            else if (a == "--requests" && i + 1 < argc) requests = std::max(1, std::atoi(argv[++i]));
            else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
            else if (a == "--server" && i + 1 < argc) binary = argv[++i];
            else throw std::runtime_error("usage: shop_floor [--goods N] [--requests R] [--runs K] [--server BIN]");
        }
        RealServer server(binary, "");
        server.start();
        // The first start exists to have the server create its tables; the log line shows that
        // they are there for fill().
        if (!server.waitLogLine("YES", std::chrono::seconds(60))) throw std::runtime_error("no schema: " + server.logText());
        server.stop(std::chrono::seconds(30));
        std::printf("filling %d goods ...\n", goods);
        std::fflush(stdout);
        fill(server.databaseFile(), goods);
        // Keeps the filled database; a plain start() would delete the DB folder. The old logs are
        // removed in either case, so the "YES" awaited next comes from this start.
        server.start(true);
        if (!server.waitLogLine("YES", std::chrono::seconds(60))) throw std::runtime_error("database: " + server.logText());

        const std::vector<std::string> keys = requestKeys(goods, requests);
        searchByName(server.port());  // warms the page cache
        // The times start at a value no run reaches, so the first run replaces them.
        Search ours{1e300, 0}, lib{1e300, 0};
        Dialogue dialogue{1e300, 1e300, 0}, lookups{0, 1e300, 0};
        double list = 1e300;
        // Each figure keeps its own fastest run, so the ratio may pair different runs. A dialogue
        // is chosen by its total time, and its first-answer time comes from that same run.
        for (int r = 0; r < runs; ++r) {
            const Search s = searchByName(server.port());
            if (s.ms < ours.ms) ours = s;
            const Search l = searchInProcess(server.databaseFile());
            if (l.ms < lib.ms) lib = l;
            const Dialogue d = priceDialogue(server.port(), keys);
            if (d.totalMs < dialogue.totalMs) dialogue = d;
            const Dialogue k = pricesInProcess(server.databaseFile(), keys);
            if (k.totalMs < lookups.totalMs) lookups = k;
            list = std::min(list, wholeListInProcess(server.databaseFile()));
        }
        // Read before stop(), because the process entry in /proc is gone once the server has
        // ended.
        const long peakKb = statusValue(server.pid(), "VmHWM");
        server.stop(std::chrono::seconds(30));

        std::printf("\nShop-floor queries: %d goods stocked in the terminal's warehouse, best of %d runs\n", goods, runs);
        std::printf("  %-58s %12s\n", "figure", "value");
        std::printf("  %-58s %12.1f\n", "name search \"молоко\", SQLite library in process, ms", lib.ms);
        std::printf("  %-58s %12.1f\n", "name search \"молоко\", server over TCP, ms", ours.ms);
        std::printf("  %-58s %12.2f\n", "ratio server / library", ours.ms / lib.ms);
        std::printf("  %-58s %6zu / %zu\n", "goods found, server / library", ours.lines, lib.lines);
        std::printf("  %-58s %12.1f\n", ("price look-ups, library in process, " + std::to_string(requests) + ", ms").c_str(),
                    lookups.totalMs);
        std::printf("  %-58s %12.1f\n", ("price dialogue, server over TCP, " + std::to_string(requests) + " answers, ms").c_str(),
                    dialogue.totalMs);
        // Milliseconds times 1000 over the number of requests: 200 ms for 2000 requests gives 100
        // us. The command, the ready line and the closing exchange are spread over the answers.
        std::printf("  %-58s %12.1f\n", "price dialogue, per answer incl. round trip, us", 1000.0 * dialogue.totalMs / requests);
        std::printf("  %-58s %12.2f\n", "price dialogue, command line to first answer, ms", dialogue.firstMs);
        std::printf("  %-58s %12.1f\n", "whole price list read in process (a list per dialogue), ms", list);
        std::printf("  %-58s %6d / %d\n", "goods priced, server / library", dialogue.priced, lookups.priced);
        std::printf("  %-58s %12.1f\n", "server peak RSS (VmHWM), MB", double(peakKb) / 1024.0);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "shop_floor: %s\n", e.what());
        return 1;
    }
}
