// Log flood: one client sends long request lines as fast as it can to a command that logs
// them ("GETGOODSBYNAME_357" on the demo shop), against the real server; the log folder is
// watched meanwhile. Prints, for each server binary and line length, the exchanges a
// second, the megabytes a second written to the log folder, and the most the folder held
// against LOG_MAX_MB. Give an older binary with --before to see both in one run. Never
// fails on the figures.
//
//   log_flood [--before BIN] [--after BIN] [--seconds S] [--line-bytes N[,N...]]
//             [--cap-mb M] [--clients C] [--keep-home]

#include "zldr_server.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>

namespace {

using namespace zldr::bench;

struct Row {
    std::string binary;
    std::size_t lineBytes = 0;
    double seconds = 0;
    std::uint64_t exchanges = 0, failures = 0;
    std::uint64_t writtenBytes = 0;  // every byte the log files reached, deleted ones too
    std::uint64_t peakBytes = 0;     // the most the folder held at once
    std::uint64_t endBytes = 0;
    std::size_t longestLine = 0;
    std::string firstFailure;
};

// The "*.log" files of the folder and their sizes now.
std::map<std::string, std::uint64_t> logSizes(const std::string& folder) {
    std::map<std::string, std::uint64_t> sizes;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        if (e.path().extension() != ".log") continue;
        std::error_code sizeError;
        const auto size = e.file_size(sizeError);
        if (!sizeError) sizes[e.path().filename().string()] = size;
    }
    return sizes;
}

std::size_t longestLogLine(const std::string& folder) {
    std::size_t longest = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        if (e.path().extension() != ".log") continue;
        std::ifstream f(e.path(), std::ios::binary);
        std::string line;
        while (std::getline(f, line)) longest = std::max(longest, line.size());
    }
    return longest;
}

// The demo shop in the server's database, made before its first start.
void fillDemoShop(const std::string& binary, RealServer& server) {
    fs::create_directories(server.home() + "/INI");
    std::ofstream ini(server.home() + "/INI/zldrserver.ini", std::ios::binary);
    ini << "[fmMain]\r\nDRIVER=SQLITE\r\nDATABASE=TSD_DEPOT\r\n";
    ini.close();
    const std::string command = "'" + binary + "' --home '" + server.home() + "' --demo-data >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("--demo-data failed: " + command);
}

// One exchange: the command and its request line in one write, then the reply to the close.
bool floodOnce(int port, const std::string& payload, std::string& error) {
    GreetedSocket s = connectGreeted(port);
    if (s.fd < 0) {
        error = s.error;
        return false;
    }
    // A line the listener refuses is answered and the connection closed before all of it
    // is sent: the reply tells.
    const bool sent = sendAll(s.fd, payload);
    const int sendError = errno;
    std::string reply;
    if (!s.reader.toClose(reply)) {
        error = s.fail(sent ? "reply: " + s.reader.error() : errnoText("send", sendError));
        return false;
    }
    closeHard(s.fd);
    if (reply.rfind("<READY_GETGOODSBYNAME>", 0) != 0) {
        error = "reply: " + reply.substr(0, 80);
        return false;
    }
    return true;
}

Row flood(const std::string& label, const std::string& binary, std::size_t lineBytes, int seconds, int capMb,
          int clients, bool keepHome) {
    RealServer server(binary, "MAX_EXCHANGES=2048\r\nLISTEN_BACKLOG=4096\r\nLOG_MAX_MB=" + std::to_string(capMb) + "\r\n");
    if (keepHome) server.keepHome();
    fillDemoShop(binary, server);
    server.start(true);
    if (!server.waitLogLine("YES", std::chrono::seconds(60))) throw std::runtime_error(label + ": the database never came");
    const std::string folder = server.home() + "/LOG";

    // A name nobody has: the search finds nothing and answers at once.
    const std::string value(lineBytes, 'q');
    const std::string payload = "GETGOODSBYNAME_357\r\n<NAME>" + value + "</NAME>\r\n";

    Row row;
    row.binary = label;
    row.lineBytes = lineBytes;
    std::map<std::string, std::uint64_t> seen;  // each file at the largest size it was seen at
    for (const auto& [name, size] : logSizes(folder)) seen[name] = size;
    const std::uint64_t before = [&] {
        std::uint64_t sum = 0;
        for (const auto& [name, size] : seen) sum += size;
        return sum;
    }();

    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> exchanges{0}, failures{0};
    std::mutex failureMutex;
    std::vector<std::thread> senders;
    const auto start = Clock::now();
    for (int c = 0; c < clients; ++c)
        senders.emplace_back([&] {
            std::string error;
            while (!stop) {
                if (floodOnce(server.port(), payload, error)) {
                    ++exchanges;
                    continue;
                }
                ++failures;
                std::lock_guard lock(failureMutex);
                if (row.firstFailure.empty()) row.firstFailure = error;
            }
        });
    const auto end = start + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        std::uint64_t now = 0;
        for (const auto& [name, size] : logSizes(folder)) {
            now += size;
            seen[name] = std::max(seen[name], size);
        }
        row.peakBytes = std::max(row.peakBytes, now);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop = true;
    for (auto& t : senders) t.join();
    row.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    row.exchanges = exchanges;
    row.failures = failures;
    for (const auto& [name, size] : logSizes(folder)) {
        row.endBytes += size;
        seen[name] = std::max(seen[name], size);
    }
    row.peakBytes = std::max(row.peakBytes, row.endBytes);
    for (const auto& [name, size] : seen) row.writtenBytes += size;
    row.writtenBytes -= before;
    row.longestLine = longestLogLine(folder);
    server.stop(std::chrono::seconds(30));
    return row;
}

std::vector<std::size_t> sizesFrom(const std::string& list) {
    std::vector<std::size_t> out;
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ',');) out.push_back(std::size_t(std::stoull(item)));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        std::string before, after = ZLDR_SERVER_BINARY;
        int seconds = 10, capMb = 64, clients = 1;
        // The longest line the listener takes (16384 bytes with its tags), and 1 MB, which
        // it refuses.
        std::vector<std::size_t> lineSizes{16000, 1048576};
        bool keepHome = false;
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            if (a == "--before" && i + 1 < argc) before = argv[++i];
            else if (a == "--after" && i + 1 < argc) after = argv[++i];
            else if (a == "--seconds" && i + 1 < argc) seconds = std::max(1, std::atoi(argv[++i]));
            else if (a == "--line-bytes" && i + 1 < argc) lineSizes = sizesFrom(argv[++i]);
            else if (a == "--cap-mb" && i + 1 < argc) capMb = std::max(1, std::atoi(argv[++i]));
            else if (a == "--clients" && i + 1 < argc) clients = std::max(1, std::atoi(argv[++i]));
            else if (a == "--keep-home") keepHome = true;
            else
                throw std::runtime_error(
                    "usage: log_flood [--before BIN] [--after BIN] [--seconds S] [--line-bytes N[,N...]] [--cap-mb M] "
                    "[--clients C] [--keep-home]");
        }
        std::vector<std::pair<std::string, std::string>> binaries;
        if (!before.empty()) binaries.emplace_back("before", before);
        binaries.emplace_back(before.empty() ? "server" : "after", after);

        std::vector<Row> rows;
        for (const std::size_t bytes : lineSizes)
            for (const auto& [label, binary] : binaries) {
                std::fprintf(stderr, "log_flood: %s, %zu-byte lines, %d s...\n", label.c_str(), bytes, seconds);
                rows.push_back(flood(label, binary, bytes, seconds, capMb, clients, keepHome));
            }

        std::printf("\nLog flood: %d client(s) sending GETGOODSBYNAME_357 with a long <NAME> line, as fast as they can, "
                    "%d s each; LOG_MAX_MB=%d\n",
                    clients, seconds, capMb);
        std::printf("  %-7s %11s %12s %10s %11s %13s %15s %16s\n", "server", "line bytes", "exchanges/s", "failed",
                    "log MB/s", "written MB", "folder peak MB", "longest line, B");
        for (const Row& r : rows) {
            std::printf("  %-7s %11zu %12.0f %10" PRIu64 " %11.2f %13.1f %15.1f %16zu\n", r.binary.c_str(), r.lineBytes,
                        double(r.exchanges) / r.seconds, r.failures, double(r.writtenBytes) / 1048576.0 / r.seconds,
                        double(r.writtenBytes) / 1048576.0, double(r.peakBytes) / 1048576.0, r.longestLine);
        }
        for (const Row& r : rows)
            if (!r.firstFailure.empty())
                std::printf("  %s, %zu-byte lines: first failure: %s\n", r.binary.c_str(), r.lineBytes,
                            r.firstFailure.c_str());
        std::printf("  (a day at each rate: ");
        for (std::size_t i = 0; i < rows.size(); ++i)
            std::printf("%s%s %zu B %.0f GB", i ? "; " : "", rows[i].binary.c_str(), rows[i].lineBytes,
                        double(rows[i].writtenBytes) / rows[i].seconds * 86400 / 1e9);
        std::printf(")\n");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "log_flood: %s\n", e.what());
        return 1;
    }
}
