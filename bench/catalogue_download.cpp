// Catalogue download: a generated catalogue (two barcodes and one unit per goods item)
// downloaded with "GOODS_357" over TCP from the real server, timed in the same run against
// the sqlite3 shell printing the same rows and blocks from the same file (the two texts
// are compared), and the server's peak resident memory with 1 000 goods against the full
// catalogue. Prints one table; never fails on the figures.
//
//   catalogue_download [--goods N] [--runs K] [--server BIN] [--keep-home]

#include "zldr_server.h"

#include <sqlite3.h>

#include <cinttypes>
#include <cstdio>

namespace {

using namespace zldr::bench;

// Sent as the command and also spliced into the block names of the reference text, which gives
// markers such as <BEGIN_BARCODES_FOR_GOODS_GOODS_357>. Both uses must take the same string, or
// the two texts differ in every block.
const char* const kCommand = "GOODS_357";

// One helper serves exec, prepare and step, which is why DONE and ROW pass as well as OK. The
// message is read from the connection, so the call must come straight after the one being checked,
// before another call replaces the error.
void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// The catalogue, written into the database the server built: goods with Cyrillic names,
// prices, balances and a group, each with two barcodes, the second one with a unit.
void fillCatalogue(const std::string& file, int goods) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open " + file);
    // The transaction opened here stays open until the COMMIT at the end. Without it SQLite would
    // commit each insert on its own, which is far slower for 100 000 goods with four rows each.
    // Unit U6 must exist because each BARCODES_UNIT row below refers to it.
    check(sqlite3_exec(db,
                       "BEGIN;"
                       "INSERT INTO UNITS(IDN, CODE, NM, SNM) VALUES ('U1', 1, 'штука', 'шт'), ('U6', 6, 'упаковка', 'уп');",
                       nullptr, nullptr, nullptr),
          db, "units");
    sqlite3_stmt* group = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO GOODS_GROUP(IDN, NAME, ARTICUL) VALUES (?, ?, ?)", -1, &group, nullptr), db,
          "prepare");
    // Scratch space reused for one text after another. Binds from it use SQLITE_TRANSIENT, which
    // makes SQLite take a copy, because the next snprintf overwrites the bytes before the step
    // runs.
    char buf[128];
    // Groups GR00 to GR49. The goods below draw their group with rng() % 50, so this count and
    // that modulus must stay equal for every goods row to find its group name.
    for (int i = 0; i < 50; ++i) {
        std::snprintf(buf, sizeof buf, "GR%02d", i);
        sqlite3_bind_text(group, 1, buf, -1, SQLITE_TRANSIENT);
        // The same code is bound as key and as article, and this must happen before buf is
        // overwritten with the name.
        sqlite3_bind_text(group, 3, buf, -1, SQLITE_TRANSIENT);
        std::snprintf(buf, sizeof buf, "Группа %d", i);
        sqlite3_bind_text(group, 2, buf, -1, SQLITE_TRANSIENT);
        check(sqlite3_step(group), db, "group");
        // A stepped statement has to be reset before it can be bound and run again.
        sqlite3_reset(group);
    }
    sqlite3_finalize(group);

    sqlite3_stmt *item = nullptr, *barcode = nullptr, *unit = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO GOODS(IDN, NAME, PRICE, ARTICUL, IDN_GOODS_GROUP, VENDOR, VNDS, BALANCE, TTYPE) "
                             "VALUES (?, ?, ?, ?, ?, ?, 20, ?, 0)",
                             -1, &item, nullptr),
          db, "prepare");
    check(sqlite3_prepare_v2(db, "INSERT INTO BARCODES(IDN, BARCODE, UNIT, RATE) VALUES (?, ?, ?, ?)", -1, &barcode, nullptr),
          db, "prepare");
    // The unit and its rate of 6 are fixed in the text; the goods key and the barcode are the only
    // things bound for each row.
    check(sqlite3_prepare_v2(db, "INSERT INTO BARCODES_UNIT(IDN, BARCODE, IDN_UNITS, RATE) VALUES (?, ?, 'U6', 6)", -1, &unit,
                             nullptr),
          db, "prepare");
    static const char* const kWords[] = {"Молоко", "Кефир", "Сыр", "Хлеб", "ржаной", "пастеризованное", "Масло",
                                         "сливочное", "Сметана", "Творог", "йогурт", "Чай", "чёрный", "Кофе"};
    // With a fixed seed the same catalogue comes out on every run, and the first 1 000 goods of a
    // large catalogue equal those of a small one. The rows depend on the order of the draws, so
    // one more rng() call shifts all the values after it.
    std::mt19937_64 rng(20240501);
    for (int i = 0; i < goods; ++i) {
        const std::uint64_t a = rng(), b = rng();
        // Spreads two 64-bit draws over the 8-4-4-4-12 hexadecimal form: a supplies the first 16
        // digits (32, 16 and 16 bits), b the last 16 (its top 16 bits, then its low 48). The
        // result has 36 characters with the hyphens.
        std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%012llx", unsigned(a >> 32), unsigned(a >> 16) & 0xffff,
                      unsigned(a) & 0xffff, unsigned(b >> 48), static_cast<unsigned long long>(b & 0xffffffffffffULL));
        const std::string idn = buf;
        std::string name;
        // size() counts bytes, and a Cyrillic letter takes two in UTF-8, so words are added until
        // the name reaches about 25 letters. The last word may carry it past that.
        while (name.size() < 50) {
            if (!name.empty()) name += ' ';
            name += kWords[rng() % (sizeof kWords / sizeof *kWords)];
        }
        std::snprintf(buf, sizeof buf, " %dг", int(rng() % 1000) + 1);
        name += buf;
        sqlite3_bind_text(item, 1, idn.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(item, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        // Whole hundredths from 1 to 1 000 000, so prices run from 0.01 to 10000.00 and are never
        // zero.
        sqlite3_bind_double(item, 3, double(rng() % 1000000 + 1) / 100.0);
        std::snprintf(buf, sizeof buf, "ART-%07d", i);
        sqlite3_bind_text(item, 4, buf, -1, SQLITE_TRANSIENT);
        std::snprintf(buf, sizeof buf, "GR%02d", int(rng() % 50));
        sqlite3_bind_text(item, 5, buf, -1, SQLITE_TRANSIENT);
        // A literal lives as long as the program, so SQLite may keep the pointer without a copy.
        sqlite3_bind_text(item, 6, "Молочный комбинат", -1, SQLITE_STATIC);
        // Thousandths, from 0 to 99.999.
        sqlite3_bind_double(item, 7, double(rng() % 100000) / 1000.0);
        check(sqlite3_step(item), db, "goods");
        sqlite3_reset(item);
        for (int k = 0; k < 2; ++k) {
            // Thirteen digits: "46", the goods number in ten digits, then k. Goods 7 gets
            // 4600000000070 and 4600000000071. The codes are unique, and the k = 0 one sorts first
            // within its goods item, which decides where the reference text prints the units.
            std::snprintf(buf, sizeof buf, "46%010d%d", i, k);
            sqlite3_bind_text(barcode, 1, idn.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(barcode, 2, buf, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(barcode, 3, k == 0 ? "шт" : "уп", -1, SQLITE_STATIC);
            sqlite3_bind_int(barcode, 4, k == 0 ? 1 : 6);
            check(sqlite3_step(barcode), db, "barcode");
            sqlite3_reset(barcode);
        }
        // buf still holds the barcode of the last pass, k = 1, so the unit belongs to the second
        // barcode. Writing anything else to buf between the loop and these binds would attach the
        // unit to the wrong code.
        sqlite3_bind_text(unit, 1, idn.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(unit, 2, buf, -1, SQLITE_TRANSIENT);
        check(sqlite3_step(unit), db, "unit");
        sqlite3_reset(unit);
    }
    // Statements are finalized before the close, because sqlite3_close refuses a connection that
    // still has open ones.
    sqlite3_finalize(item);
    sqlite3_finalize(barcode);
    sqlite3_finalize(unit);
    check(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
}

// The reply after the greeting, as the sqlite3 shell prints it: one output row for the
// count, then one per goods item holding its record line and all its blocks, each line
// built by one printf().
std::string referenceSql() {
    const std::string c = kCommand;
    struct Field {
        const char* tag;
        std::string value;
    };
    // "%s" of a null is empty, as on the wire; decimals in the regional form (the generated
    // texts hold no points).
    auto line = [](const std::vector<Field>& fields) {
        // Builds the format and its arguments side by side, so that each %s meets its own value.
        // {"IDN", "g.IDN"}, {"RATE", "1"} becomes printf('<IDN>%s</IDN><RATE>%s</RATE>\r\n',
        // g.IDN, 1), with real CR and LF bytes inside the SQL literal.
        std::string format, args;
        for (const Field& f : fields) {
            format += std::string("<") + f.tag + ">%s</" + f.tag + ">";
            args += ", " + f.value;
        }
        return "printf('" + format + "\r\n'" + args + ")";
    };
    // Turns 12.5 into 12,5 within SQL, after SQLite has converted the number to text.
    auto number = [](const std::string& e) { return "replace(" + e + ", '.', ',')"; };
    // Shared by the count, the unit total and the list of goods. If one of them filtered
    // differently, the figures printed would no longer fit the rows.
    const std::string goodsOfDownload = "coalesce(g.TTYPE, 0) = 0 and g.IDN <> ''";
    // The inner g hides the outer one, so this is a total over the whole catalogue and not a count
    // for the current item. Each record repeats the same number: with 100 000 generated goods and
    // one unit each, it is 100000.
    const std::string unitCount =
        "(select count(*) from BARCODES_UNIT bu join UNITS u on u.IDN = bu.IDN_UNITS join BARCODES b on b.BARCODE = bu.BARCODE "
        "join GOODS g on g.IDN = b.IDN where " + goodsOfDownload + ")";
    // The texts are compared byte for byte, so the order of the fields matters as much as their
    // values. Fields given as null still print their tags with nothing between them.
    const std::string record = line({
        {"LIFE", "1"}, {"IDN", "g.IDN"}, {"NAME", "g.NAME"}, {"IDN_USER", "p.NAME"}, {"LAST_DATE", "null"}, {"DT", "null"},
        {"PRICE", number("coalesce(g.PRICE, 0)")}, {"PROJECT", "g.PROJECT"}, {"ARTICUL", "g.ARTICUL"},
        {"IDN_GOODS_GROUP", "g.IDN_GOODS_GROUP"}, {"VENDOR", "g.VENDOR"}, {"MARGA", "g.marga"}, {"TNDS", "g.TNDS"},
        {"VNDS", number("g.VNDS")}, {"TTYPE", "g.TTYPE"}, {"SN", "g.SN"}, {"SNAME", "g.SNAME"},
        {"TNGWGHT", "coalesce(g.TNGWGHT, 2)"}, {"PRODUCT", "coalesce(g.PRODUCT, 0)"}, {"NAME_GOODS_GROUP", "gg.NAME"},
        {"ARTICUL_GOODS_GROUP", "gg.ARTICUL"}, {"PARENT_GOODS_GROUP", "gg.IDN_PARENT"}, {"RISK", "coalesce(g.RISK, 0)"},
        {"IDN_WAREHOUSE", "null"}, {"BALANCE", number("coalesce(g.BALANCE, 0)")}, {"LBLKIND", "0"}, {"DISCNT_NM", "null"},
        {"DISCNT_PRCNT", "0"}, {"DISCNT_PRICE", "0"}, {"DISCNT_DATE_B", "null"}, {"DISCNT_DATE_E", "null"},
        {"OPT_PRICE", "0"}, {"OPT_COUNT", "0"}, {"NUM_BTN", "null"}, {"LAST_IDN_ENT", "null"}, {"LAST_DOC_NUM", "null"},
        {"LAST_DT", "null"}, {"LAST_COUNT", "0"}, {"INWAY_COUNT_1", "0"}, {"INWAY_COUNT_2", "0"}, {"COUNTRY", "g.COUNTRY"},
        {"BARCODES_UNIT_COUNT", unitCount}});
    // The sort sits in the inner select so that group_concat joins the lines in that order. For an
    // item with no units group_concat yields null, which coalesce turns into an empty text.
    const std::string units =
        "coalesce((select group_concat(l, '') from (select " +
        line({{"IDN", "bu.IDN"}, {"BARCODE", "bu.BARCODE"}, {"IDN_UNITS", "bu.IDN_UNITS"}, {"IDN_UNITS_OPT", "bu.IDN_UNITS_OPT"},
              {"RATE", number("bu.RATE")}, {"NM", "u.NM"}, {"SNM", "u.SNM"}, {"CODE", "u.CODE"}, {"IDN_GOODS", "b2.IDN"}}) +
        " as l from BARCODES b2 join BARCODES_UNIT bu on bu.BARCODE = b2.BARCODE join UNITS u on u.IDN = bu.IDN_UNITS "
        "where b2.IDN = g.IDN order by bu.BARCODE, bu.IDN_UNITS)), '')";
    // All units of an item go with its first barcode.
    const std::string barcodes =
        "coalesce((select group_concat(l, '') from (select " +
        line({{"IDN", "b.IDN"}, {"BARCODE", "b.BARCODE"}, {"UNIT", "b.UNIT"}, {"OPT_UNIT", "b.OPT_UNIT"}, {"RATE", number("b.RATE")}}) +
        " || printf('<BEGIN_BARCODES_UNIT_FOR_GOODS_" + c + ">\r\n%s<END_BARCODES_UNIT_FOR_GOODS_" + c +
        ">\r\n', case when b.BARCODE = (select min(x.BARCODE) from BARCODES x where x.IDN = g.IDN and x.BARCODE <> '') then " +
        units + " end) as l from BARCODES b where b.IDN = g.IDN and b.BARCODE <> '' order by b.BARCODE)), '')";
    // fillCatalogue adds no GOODS_LIFE rows, so for its goods this gives an empty text between the
    // two LIFE markers.
    const std::string rules =
        "coalesce((select group_concat(l, '') from (select " +
        line({{"IDN", "r.IDN"}, {"IDN_GOODS", "r.IDN_GOODS"}, {"DISCNT_PRCNT", number("r.DISCNT_PRCNT")}, {"CNT_DD", "r.CNT_DD"}}) +
        " as l from GOODS_LIFE r where r.IDN_GOODS = g.IDN and r.DISCNT_PRCNT <> 0 and r.CNT_DD <> 0 order by r.DISCNT_PRCNT)), '')";
    // Neither the count nor the last END marker carries its own line end: the shell adds one after
    // each output row, and shell() sets it to CR LF.
    return "select '<COUNT>' || count(*) || '</COUNT>' from GOODS g where " + goodsOfDownload + ";\n" + "select " + record +
           " || printf('<BEGIN_BARCODES_FOR_GOODS_" + c + ">\r\n%s<END_BARCODES_FOR_GOODS_" + c + ">\r\n<BEGIN_LIFE_FOR_GOODS_" +
           c + ">\r\n%s<END_LIFE_FOR_GOODS_" + c + ">', " + barcodes + ", " + rules +
           ") from GOODS g left join PERSONAL p on p.IDN = g.IDN_USER left join GOODS_GROUP gg on gg.IDN = g.IDN_GOODS_GROUP "
           "where " + goodsOfDownload + " order by g.IDN;";
}

// What a reply or the shell printed: its size, lines and a hash of its bytes.
struct Output {
    // The texts are not stored, only summed up as they pass, so a large reply costs this process
    // no more than one chunk. The hash takes each byte in turn, so it depends on their order but
    // not on how the stream was cut into chunks.
    std::uint64_t bytes = 0, lines = 0, hash = 1469598103934665603ULL;
    std::string head;  // the first bytes, for the table

    void add(const char* data, std::size_t n) {
        // The size test comes first, so 200 - head.size() cannot wrap below zero.
        if (head.size() < 200) head.append(data, std::min(n, 200 - head.size()));
        for (std::size_t i = 0; i < n; ++i) {
            hash = (hash ^ static_cast<unsigned char>(data[i])) * 1099511628211ULL;
            if (data[i] == '\n') ++lines;
        }
        bytes += n;
    }
    // Equality rests on size, line count and hash; head is left out because it only repeats the
    // start of the same bytes.
    bool operator==(const Output& o) const { return bytes == o.bytes && lines == o.lines && hash == o.hash; }
};

struct Run {
    double ms = 0;
    Output out;
};

// One download: from the command line sent to the server's close; the greeting left out.
Run download(int port) {
    std::string error;
    const int fd = connectTo(port, error);
    if (fd < 0) throw std::runtime_error(error);
    Reader reader(fd);
    // The greeting is read before the clock starts, so neither the connection nor the greeting
    // enters the time or the hash.
    const auto greeting = reader.line();
    if (!greeting || *greeting != "ZELDAR") throw std::runtime_error("no greeting: " + reader.error());
    Run run;
    const auto start = Clock::now();
    if (!sendAll(fd, std::string(kCommand) + "\r\n")) throw std::runtime_error(errnoText("send", errno));
    std::vector<char> chunk(256 * 1024);
    for (;;) {
        const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
        // The reply has no length to wait for: the server's close, seen as a read of 0 bytes,
        // marks its end.
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            throw std::runtime_error(errnoText("recv", errno));
        }
        run.out.add(chunk.data(), std::size_t(n));
    }
    run.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    ::close(fd);
    return run;
}

// The shell, its output read through a pipe as the terminal reads the socket.
Run shell(const std::string& file, const std::string& sql) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    Run run;
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    // The child makes the pipe its standard output and becomes the shell, with CR LF as the row
    // end to match the wire. _exit(127) is reached only if the exec fails; it leaves without
    // flushing the output buffers copied from the parent.
    if (pid == 0) {
        ::close(fds[0]);
        ::dup2(fds[1], 1);
        ::execlp("sqlite3", "sqlite3", "-batch", "-newline", "\r\n", file.c_str(), sql.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::vector<char> chunk(256 * 1024);
    // The parent has closed its own writing end above. While that stayed open, read would never
    // report the end, even after the child was gone.
    for (;;) {
        const ssize_t n = ::read(fds[0], chunk.data(), chunk.size());
        if (n <= 0) break;
        run.out.add(chunk.data(), std::size_t(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("sqlite3 failed");
    return run;
}

// The fastest pass on each side with its output, and the server's peak memory in kB. Without a
// reference run, the reference keeps its starting values and must not be read.
struct Measured {
    int goods = 0;
    Run ours, reference;
    long peakKb = 0;
};

// A server whose schema is built, then filled with the catalogue and started again.
Measured measure(const std::string& binary, int goods, int runs, bool withReference, bool keepHome) {
    // The first start is only there to build the schema. The server is stopped before the fill, so
    // the rows go into a file it does not have open, and the figures come from the second process
    // alone.
    RealServer server(binary, "");
    if (keepHome) {
        server.keepHome();
        std::printf("server home kept: %s\n", server.home().c_str());
    }
    server.start();
    if (!server.waitLogLine("YES", std::chrono::seconds(60))) throw std::runtime_error("no schema: " + server.logText());
    server.stop(std::chrono::seconds(30));
    std::printf("filling %d goods ...\n", goods);
    std::fflush(stdout);
    fillCatalogue(server.databaseFile(), goods);
    server.start(true);
    if (!server.waitLogLine("YES", std::chrono::seconds(60))) throw std::runtime_error("database: " + server.logText());

    Measured m;
    m.goods = goods;
    const std::string sql = referenceSql();
    download(server.port());  // warms the page cache and the server's statements
    // Higher than any real time, so the first pass always replaces it.
    m.ours.ms = m.reference.ms = 1e300;
    for (int i = 0; i < runs; ++i) {
        // The shell and the server take turns within each pass, so a slow spell of the machine
        // tends to hit both and not just one side of the ratio.
        if (withReference) {
            Run r = shell(server.databaseFile(), sql);
            if (r.ms < m.reference.ms) m.reference = std::move(r);
        }
        Run o = download(server.port());
        // The output moves along with its time, so the texts compared later are those of the
        // fastest passes.
        if (o.ms < m.ours.ms) m.ours = std::move(o);
    }
    // Read while the process still exists, so before the stop. VmHWM is a high-water mark, which
    // means it covers the warm-up and all the passes.
    m.peakKb = statusValue(server.pid(), "VmHWM");
    server.stop(std::chrono::seconds(30));
    return m;
}

// Without a CR, find gives npos and the minimum falls back to 100 bytes, so this also works on an
// empty or cut text.
std::string firstLine(const std::string& s) { return s.substr(0, std::min<std::size_t>(s.find('\r'), 100)) + " ..."; }

}  // namespace

int main(int argc, char** argv) {
    try {
        int goods = 100000, runs = 3;
        bool keepHome = false;
        std::string binary = ZLDR_SERVER_BINARY;
        // The number of runs is raised to at least 1, since without a pass the table would print
        // the starting value 1e300. An option lacking its value ends in the usage text.
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            if (a == "--goods" && i + 1 < argc) goods = std::atoi(argv[++i]);
            else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
            else if (a == "--server" && i + 1 < argc) binary = argv[++i];
            else if (a == "--keep-home") keepHome = true;
            else throw std::runtime_error("usage: catalogue_download [--goods N] [--runs K] [--server BIN] [--keep-home]");
        }
        // With --goods 300 both measurements use 300 goods, so the small catalogue is never larger
        // than the full one.
        const int small = std::min(1000, goods);
        // Only the peak memory of this small run is used, so it skips the shell.
        const Measured few = measure(binary, small, runs, false, keepHome);
        const Measured all = measure(binary, goods, runs, true, keepHome);
        const bool same = all.ours.out == all.reference.out;
        const double ratio = all.ours.ms / all.reference.ms;
        const double growthMb = double(all.peakKb - few.peakKb) / 1024.0;

        std::printf("\nfirst line, sqlite3: %s\n", firstLine(all.reference.out.head).c_str());
        std::printf("first line, server:  %s\n", firstLine(all.ours.out.head).c_str());
        std::printf("\nCatalogue download \"%s\": %d goods, two barcodes and one unit each, best of %d runs\n", kCommand, goods,
                    runs);
        std::printf("  %-44s %12s  %s\n", "figure", "value", "aim");
        std::printf("  %-44s %12.1f\n", "sqlite3 shell printing the same text, ms", all.reference.ms);
        std::printf("  %-44s %12.1f\n", "server over TCP, command to close, ms", all.ours.ms);
        std::printf("  %-44s %12.2f  <= 1.5 %s\n", "ratio server / sqlite3", ratio, ratio <= 1.5 ? "(met)" : "(NOT met)");
        std::printf("  %-44s %12.1f\n", "reply, MB", double(all.ours.out.bytes) / 1048576.0);
        std::printf("  %-44s %12" PRIu64 "\n", "reply, lines", all.ours.out.lines);
        std::printf("  %-44s %12s\n", "same bytes as the sqlite3 text", same ? "yes" : "NO");
        std::printf("  %-44s %12.1f\n", ("server peak RSS (VmHWM), " + std::to_string(small) + " goods, MB").c_str(),
                    double(few.peakKb) / 1024.0);
        std::printf("  %-44s %12.1f\n", ("server peak RSS (VmHWM), " + std::to_string(goods) + " goods, MB").c_str(),
                    double(all.peakKb) / 1024.0);
        std::printf("  %-44s %12.1f  <= 20 %s\n", "peak RSS growth, MB", growthMb, growthMb <= 20 ? "(met)" : "(NOT met)");
        // A missed aim or differing texts still end with 0; only an exception gives 1.
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "catalogue_download: %s\n", e.what());
        return 1;
    }
}
