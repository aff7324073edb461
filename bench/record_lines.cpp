// Record lines: how fast a large result goes out as record lines over a terminal
// connection, against the sqlite3 shell printing the same rows, and how much memory the
// server side needs as the result grows.
//
//   record_lines [--rows N] [--runs K] [--dir DIR]   the whole benchmark, one table
//   record_lines --child FILE ROWS                    our side once; prints "<ms> <VmHWM kB> <lines> <bytes>"

#include "db/database.h"
#include "host/listener.h"
#include "protocol/formats.h"
#include "protocol/record.h"

#include <QString>

#include <sqlite3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The CREATE TABLE and INSERT texts in createDatabase spell this name out themselves, so a rename
// has to change them as well as this constant.
constexpr const char* kTable = "GOODS_BENCH";

// The duration is kept as a double, so fractions of a millisecond survive: 1,500,000 ns gives 1.5.
double msSince(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// Takes the success codes of exec and prepare (OK) as well as step (DONE or ROW), so one helper
// serves them all. Call it straight after the statement it checks, because sqlite3_errmsg
// describes the latest call on the handle.
void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// A catalogue table shaped like the goods table terminals download: keys, a Cyrillic
// name, two decimals, an integer and a stored date-time.
void createDatabase(const std::string& file, int rows) {
    // A database left in a reused --dir would make CREATE TABLE fail, and an old WAL must not sit
    // beside a new file. The result of remove is ignored, since usually there is nothing to
    // delete.
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((file + suffix).c_str());
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot create " + file);
    check(sqlite3_exec(db,
                       "CREATE TABLE GOODS_BENCH ("
                       " IDN varchar(36) NOT NULL PRIMARY KEY,"
                       " CODE varchar(10) NOT NULL,"
                       " BARCODE varchar(13),"
                       " ARTICLE varchar(20),"
                       " NAME varchar(100),"
                       " UNIT_NAME varchar(10),"
                       " PRICE decimal(18,2),"
                       " QUANTITY decimal(18,3),"
                       " GROUP_NO integer,"
                       " CHANGED datetime)",
                       nullptr, nullptr, nullptr),
          db, "create table");
    // One transaction for all rows; otherwise each INSERT would commit on its own and creating the
    // table would take far longer.
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO GOODS_BENCH VALUES (?,?,?,?,?,?,?,?,?,?)", -1, &insert, nullptr), db,
          "prepare");

    static const char* const kWords[] = {"Молоко", "Кефир", "Сыр", "Хлеб", "ржаной", "пастеризованное",
                                         "Масло", "сливочное", "Сметана", "Творог", "йогурт", "Чай",
                                         "чёрный", "Кофе", "зерновой", "Сок", "яблочный", "Вода"};
    static const char* const kUnits[] = {"шт", "кг", "л", "уп"};
    // The seed is fixed, so repeated runs of one build with the same row count measure the same
    // data.
    std::mt19937_64 rng(20240501);
    char buf[128];
    for (int i = 0; i < rows; ++i) {
        // The 128 random bits are cut into groups of 8-4-4-4-12 hex digits, 36 characters with the
        // dashes, which is the declared width of IDN: a supplies the first three groups, b the
        // last two.
        const std::uint64_t a = rng(), b = rng();
        std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%012llx", unsigned(a >> 32), unsigned(a >> 16) & 0xffff,
                      unsigned(a) & 0xffff, unsigned(b >> 48), static_cast<unsigned long long>(b & 0xffffffffffffULL));
        const std::string idn = buf;
        // Counts from 1 and pads to the column's ten characters: the first row gets 0000000001.
        std::snprintf(buf, sizeof buf, "%010d", i + 1);
        const std::string code = buf;
        // The remainder has at most 11 digits and is zero-padded to 11, so with the leading 46 the
        // text is always 13 characters long.
        std::snprintf(buf, sizeof buf, "46%011llu", static_cast<unsigned long long>(rng() % 100000000000ULL));
        const std::string barcode = buf;
        std::snprintf(buf, sizeof buf, "ART-%06d/%02d", int(rng() % 1000000), int(rng() % 100));
        const std::string article = buf;
        // About 40 characters of mostly Cyrillic words, with a size at the end.
        std::string name;
        // The length is measured in UTF-16 units, as a Cyrillic letter takes two bytes in UTF-8
        // and name.size() would stop the loop at about half the length. Whole words are added, so
        // the result may overshoot: 31 characters plus a space and the 15 letters of
        // "пастеризованное" make 47, still well inside varchar(100).
        while (QString::fromUtf8(name.c_str()).size() < 32) {
            if (!name.empty()) name += ' ';
            name += kWords[rng() % (sizeof kWords / sizeof *kWords)];
        }
        std::snprintf(buf, sizeof buf, " %d,%dг", int(rng() % 1000), int(rng() % 10));
        name += buf;
        const char* unit = kUnits[rng() % 4];
        // Whole hundredths divided by 100 give at most two decimals, as the column declares:
        // 1234567 becomes 12345.67. The quantity below does the same with thousandths.
        const double price = double(rng() % 10000000) / 100.0;
        const double quantity = double(rng() % 1000000) / 1000.0;
        const int group = int(rng() % 500);
        // Days stop at 28, so the date is valid in every month, February included.
        std::snprintf(buf, sizeof buf, "2024-%02d-%02d %02d:%02d:%02d", int(rng() % 12 + 1), int(rng() % 28 + 1),
                      int(rng() % 24), int(rng() % 60), int(rng() % 60));
        const std::string changed = buf;

        // Parameter numbers start at 1 and follow the column order of the CREATE TABLE.
        // SQLITE_TRANSIENT makes SQLite take its own copy of the text.
        sqlite3_bind_text(insert, 1, idn.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, code.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, barcode.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, article.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 5, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 6, unit, -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 7, price);
        sqlite3_bind_double(insert, 8, quantity);
        sqlite3_bind_int(insert, 9, group);
        sqlite3_bind_text(insert, 10, changed.c_str(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(insert), db, "insert");
        // A stepped statement must be reset before it can be bound again. Old bindings survive the
        // reset, which does no harm because all ten are set anew for each row.
        sqlite3_reset(insert);
    }
    // Has to come before sqlite3_close, which refuses to close a connection that still has an
    // unfinalized statement.
    sqlite3_finalize(insert);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    // The journal mode the server's connections switch to, set now so every run reads
    // the same file.
    check(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), db, "journal mode");
    sqlite3_close(db);
}

// Runs argv with stdout going to outFd (or /dev/null) and stderr kept; the exit status.
int runProcess(const std::vector<std::string>& args, int outFd = -1) {
    // The pointers borrow the strings in args, and the array is built before the fork so the child
    // has little to do but redirect and exec. execvp needs the closing null pointer.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int fd = outFd >= 0 ? outFd : ::open("/dev/null", O_WRONLY);
        ::dup2(fd, 1);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A command that could not be started gives 127 from the child's _exit; one ended by a signal
    // gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs argv and returns what it wrote to stdout.
std::string captureProcess(const std::vector<std::string>& args, std::uint64_t* bytes = nullptr) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(fds[0]);
        ::dup2(fds[1], 1);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string out;
    std::uint64_t total = 0;
    char chunk[65536];
    // The read returns 0 only when all write ends are closed, which is why the parent closed its
    // own copy above. Draining comes before waitpid, because a child with more output than the
    // pipe holds would block and never exit.
    for (;;) {
        const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
        if (n <= 0) break;
        total += std::uint64_t(n);
        // Only the count matters for big outputs.
        if (!bytes) out.append(chunk, std::size_t(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Passing bytes switches the function to counting: the total is stored there and the returned
    // string stays empty.
    if (bytes) *bytes = total;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("'" + args[0] + "' failed with status " + std::to_string(status));
    return out;
}

// Peak resident memory of this process in kB, or -1 if the line is absent. strtol starts after the
// six characters of "VmHWM:", skips the blanks and stops at the unit.
long vmHwmKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// A non-empty error means the figures must not be used; callers test it first.
struct OursRun {
    double ms = 0;
    std::uint64_t lines = 0;
    std::uint64_t bytes = 0;
    std::string firstLine;
    std::string error;
};

// Our side: a listener on loopback whose exchange reads the table through a forward-only
// cursor and writes each row's record line; a client drains the socket to its end.
OursRun runOurs(const std::string& file, int rows) {
    OursRun run;
    // Set by the exchange and read by the client code below. The two run at the same time, hence
    // the atomic.
    std::atomic<std::int64_t> startNs{0};
    std::mutex errorMutex;
    std::string exchangeError;

    // Declared after the variables its handler captures by reference, so it is destroyed before
    // them.
    zldr::TCPServer server;
    // Port 0 lets the system pick a free one, so the real number is asked for only after the
    // server is active.
    server.setPort(0);
    server.setExecute([&](zldr::TerminalConnection& connection) {
        try {
            // The clock starts before the database is opened, so opening and preparing count for
            // our side, just as process start counts for the sqlite3 shell.
            startNs = Clock::now().time_since_epoch().count();
            zldr::db::ConnectionInfo info;
            info.engine = zldr::db::Engine::Sqlite;
            info.sqliteFile = QString::fromStdString(file);
            zldr::db::Connection db(info);
            db.open();
            zldr::db::Statement stmt(db);
            stmt.setText(QStringLiteral("select * from %1 limit %2").arg(QLatin1String(kTable)).arg(rows));
            stmt.open();
            // Built once on the opened statement and reused; each build() call gives the line for
            // the row the cursor stands on, so it has to come before next().
            zldr::RecordLine line(stmt, zldr::RegionalSettings{});
            for (; !stmt.atEnd(); stmt.next()) connection.writeLineUtf8(line.build());
            stmt.close();
            connection.flush();
        } catch (const std::exception& e) {
            std::lock_guard lock(errorMutex);
            exchangeError = zldr::db::ErrorMessage(e).toStdString();
        }
    });
    server.setActive(true);
    const int port = server.boundPort();

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // If the exchange stalls, recv fails after 60 seconds without data and the run ends with an
    // error instead of hanging.
    timeval timeout{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // errno is read before close, which could overwrite it.
        run.error = std::string("connect: ") + std::strerror(errno);
        ::close(fd);
        return run;
    }
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        // The end of the stream is the only end mark: the client knows no length in advance.
        if (n == 0) break;
        if (n < 0) {
            run.error = std::string("recv: ") + std::strerror(errno);
            break;
        }
        if (run.bytes == 0) {
            const std::string_view got(buffer.data(), std::size_t(n));
            run.firstLine = std::string(got.substr(0, got.find('\r')));
        }
        run.bytes += std::uint64_t(n);
        // Counting newlines rather than parsing lines stays right when a line is split between two
        // reads.
        run.lines += std::uint64_t(std::count(buffer.data(), buffer.data() + n, '\n'));
    }
    // Taken before the socket and server are shut down, so teardown is not timed.
    const auto end = Clock::now();
    ::close(fd);
    server.setActive(false);
    // startNs holds raw ticks of Clock, and Clock::duration reads them back in the same unit,
    // whatever that is.
    run.ms = msSince(Clock::time_point(Clock::duration(startNs.load())), end);
    std::lock_guard lock(errorMutex);
    // The exchange's own message goes ahead of the line count check, since a failed exchange also
    // sends too few lines and the count alone would hide the cause.
    if (run.error.empty()) run.error = exchangeError;
    // Keeps a transfer that was cut short from passing as a fast one.
    if (run.error.empty() && run.lines != std::uint64_t(rows))
        run.error = "received " + std::to_string(run.lines) + " lines, expected " + std::to_string(rows);
    return run;
}

// The same cursor and record lines without the socket: what the connection adds.
double runBuildOnly(const std::string& file, int rows, std::uint64_t& bytes) {
    // Starts before the connection is opened, as in runOurs, so the two times can be compared.
    const auto start = Clock::now();
    zldr::db::ConnectionInfo info;
    info.engine = zldr::db::Engine::Sqlite;
    info.sqliteFile = QString::fromStdString(file);
    zldr::db::Connection db(info);
    db.open();
    zldr::db::Statement stmt(db);
    stmt.setText(QStringLiteral("select * from %1 limit %2").arg(QLatin1String(kTable)).arg(rows));
    stmt.open();
    zldr::RecordLine line(stmt, zldr::RegionalSettings{});
    bytes = 0;
    // The extra 2 stands for the CR LF that ends each line on the wire.
    for (; !stmt.atEnd(); stmt.next()) bytes += line.build().size() + 2;
    stmt.close();
    return msSince(start, Clock::now());
}

// stdout carries only the result line, which runChild parses. Errors go to stderr with status 1,
// which makes captureProcess in the parent throw.
int childMain(const std::string& file, int rows) {
    const OursRun run = runOurs(file, rows);
    if (!run.error.empty()) {
        std::fprintf(stderr, "record_lines child: %s\n", run.error.c_str());
        return 1;
    }
    std::printf("%.3f %ld %llu %llu\n", run.ms, vmHwmKb(), static_cast<unsigned long long>(run.lines),
                static_cast<unsigned long long>(run.bytes));
    return 0;
}

struct ChildResult {
    double ms = 0;
    long hwmKb = 0;
};

// Reads the first two of the four printed figures and ignores the rest; output that does not start
// with two numbers is an error.
ChildResult runChild(const std::string& self, const std::string& file, int rows) {
    const std::string out = captureProcess({self, "--child", file, std::to_string(rows)});
    ChildResult r;
    if (std::sscanf(out.c_str(), "%lf %ld", &r.ms, &r.hwmKb) != 2) throw std::runtime_error("child said: " + out);
    return r;
}

std::string selfPath() {
    char buf[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) throw std::runtime_error("cannot find own executable");
    return std::string(buf, std::size_t(n));
}

int benchMain(int rows, int runs, std::string dir) {
    const bool ownDir = dir.empty();
    if (ownDir) {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array.
        char tmpl[] = "/tmp/zldr-record-lines-XXXXXX";
        if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
        dir = tmpl;
    }
    const std::string file = dir + "/records.sqlite";
    // The database layer keeps its embedded sessions pooled until exit, so the WAL
    // companions are still there at the end.
    struct Cleanup {
        std::string file, dir;
        // Also runs when a later step throws, because main catches the exception. Files go first,
        // as rmdir removes only an empty directory; a directory given with --dir is left in place,
        // its name here being empty.
        ~Cleanup() {
            for (const char* suffix : {"", "-wal", "-shm"}) std::remove((file + suffix).c_str());
            if (!dir.empty()) ::rmdir(dir.c_str());
        }
    } cleanup{file, ownDir ? dir : std::string()};
    std::printf("creating %d rows in %s ...\n", rows, file.c_str());
    std::fflush(stdout);
    createDatabase(file, rows);

    const std::string query = std::string("select * from ") + kTable;
    std::uint64_t sqliteBytes = 0;
    captureProcess({"sqlite3", "-batch", file, query}, &sqliteBytes);  // also warms the page cache
    // An untimed run, so one-off costs such as opening the first pooled session stay out of the
    // figures.
    if (const OursRun warm = runOurs(file, rows); !warm.error.empty()) throw std::runtime_error("our side: " + warm.error);
    // Turns after each other, so a load change on the machine hits both sides alike.
    double sqliteBest = 1e300, oursBest = 1e300, buildBest = 1e300;
    OursRun sample;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        const int rc = runProcess({"sqlite3", "-batch", file, query});
        const double ms = msSince(start, Clock::now());
        if (rc != 0) throw std::runtime_error("sqlite3 failed with status " + std::to_string(rc));
        // The minimum is the run least disturbed by other load. The huge starting value gives way
        // to the first run, and main guarantees at least one.
        sqliteBest = std::min(sqliteBest, ms);

        const OursRun run = runOurs(file, rows);
        if (!run.error.empty()) throw std::runtime_error("our side: " + run.error);
        oursBest = std::min(oursBest, run.ms);
        sample = run;

        std::uint64_t bytes = 0;
        buildBest = std::min(buildBest, runBuildOnly(file, rows, bytes));
    }

    const std::string self = selfPath();
    const int smallRows = std::min(1000, rows);
    // Each size gets a fresh process because the peak never falls: here it would already include
    // creating the table and the timed runs. With 1000 rows or fewer both children do the same
    // work, so the growth says little.
    const ChildResult small = runChild(self, file, smallRows);
    const ChildResult large = runChild(self, file, rows);
    // For example, peaks of 30720 kB and 33792 kB differ by 3072 kB, which is 3.0 MB and meets the
    // aim.
    const double growthMb = double(large.hwmKb - small.hwmKb) / 1024.0;
    const double ratio = oursBest / sqliteBest;

    const std::string firstRow =
        captureProcess({"sqlite3", "-batch", file, query + " limit 1"});
    // The shell's row brings its own newline; ours was cut at the CR, so the next format adds one.
    std::printf("\nfirst row, sqlite3: %s", firstRow.c_str());
    std::printf("first row, ours:    %s\n", sample.firstLine.c_str());
    std::printf("\nRecord lines: %d rows of %s, %d runs each, best run\n", rows, kTable, runs);
    std::printf("  %-38s %12s  %s\n", "figure", "value", "aim");
    std::printf("  %-38s %12d\n", "rows", rows);
    std::printf("  %-38s %12.1f\n", "sqlite3 -batch list export, ms", sqliteBest);
    std::printf("  %-38s %12.1f\n", "ours: cursor -> record lines -> TCP, ms", oursBest);
    std::printf("  %-38s %12.1f\n", "  the same without the socket, ms", buildBest);
    std::printf("  %-38s %12.2f  <= 1.5 %s\n", "ratio ours / sqlite3", ratio, ratio <= 1.5 ? "(met)" : "(NOT met)");
    std::printf("  %-38s %12.1f\n", "sqlite3 output, MB", double(sqliteBytes) / 1048576.0);
    std::printf("  %-38s %12.1f\n", "ours on the wire, MB", double(sample.bytes) / 1048576.0);
    // Rows per millisecond equal thousands of rows per second: 100000 rows in 250 ms give 400.
    std::printf("  %-38s %12.1f\n", "ours, rows/s (thousands)", rows / oursBest);
    std::printf("  %-38s %12.1f\n", ("peak RSS (VmHWM), " + std::to_string(smallRows) + " rows, MB").c_str(),
                double(small.hwmKb) / 1024.0);
    std::printf("  %-38s %12.1f\n", ("peak RSS (VmHWM), " + std::to_string(rows) + " rows, MB").c_str(),
                double(large.hwmKb) / 1024.0);
    std::printf("  %-38s %12.2f  < 5 MB %s\n", "peak RSS growth, MB", growthMb, growthMb < 5 ? "(met)" : "(NOT met)");
    std::fflush(stdout);
    // A missed aim shows only in the table; the exit status is still 0.
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // Tested before the options, as the loop below would answer --child with the usage text.
        if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return childMain(argv[2], std::atoi(argv[3]));
        int rows = 100000, runs = 5;
        std::string dir;
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            // An option given last without its value fails the i + 1 test and falls through to the
            // usage message.
            if (a == "--rows" && i + 1 < argc) rows = std::atoi(argv[++i]);
            else if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
            else if (a == "--dir" && i + 1 < argc) dir = argv[++i];
            else {
                std::fprintf(stderr, "usage: %s [--rows N] [--runs K] [--dir DIR]\n", argv[0]);
                return 2;
            }
        }
        // Also catches text that is not a number, for which atoi returns 0.
        if (rows < 1 || runs < 1) {
            std::fprintf(stderr, "rows and runs must be positive\n");
            return 2;
        }
        return benchMain(rows, runs, dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "record_lines: %s\n", e.what());
        return 1;
    }
}
