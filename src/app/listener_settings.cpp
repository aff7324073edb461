#include "app/listener_settings.h"

#include "host/limits.h"
#include "host/networks.h"
#include "host/paths.h"
#include "host/settings.h"

#include <algorithm>
#include <chrono>

namespace zldr {

namespace {

// A whole-number setting: its default, and the largest value that makes sense.
struct Number {
    const char* key;
    int fallback;
    int most;
    const char* unit;  // for the message; empty for counts
};

// A week: longer than any exchange, short enough for the clocks' arithmetic.
constexpr int kLongestTimeout = 7 * 24 * 3600;

constexpr Number kBacklog{"LISTEN_BACKLOG", TCPServer::kDefaultBacklog, 1 << 20, ""};
constexpr Number kMaxExchanges{"MAX_EXCHANGES", TCPServer::kDefaultMaxExchanges, 1 << 20, ""};
constexpr Number kMaxConnections{"MAX_CONNECTIONS", TCPServer::kDefaultMaxConnections, 1 << 24, ""};
// A terminal sends its command line right after the greeting. 20 s still covers a radio
// link that loses the line four times over (TCP sends it again after 1, 2, 4 and 8 s),
// and keeps a flood of silent connections from many addresses turning over quickly.
constexpr Number kCommandTimeout{"COMMAND_TIMEOUT", 20, kLongestTimeout, " seconds"};
// Inside an exchange a terminal may wait on a person (a price check that goes on as the
// goods are scanned): ten minutes for one line.
constexpr Number kReadTimeout{"READ_TIMEOUT", 600, kLongestTimeout, " seconds"};
// A terminal that reads a reply takes 64 KB in well under a second on a radio link, in
// seconds on the worst one; one that takes less in two minutes has stopped reading, and
// its download holds a database read open.
constexpr Number kWriteTimeout{"WRITE_TIMEOUT", 120, kLongestTimeout, " seconds"};
// A real terminal waits for its command line for milliseconds; many behind one address
// (a radio network behind NAT) still seldom have more than a few waiting at once.
constexpr Number kMaxWaitingPerAddress{"MAX_WAITING_PER_ADDRESS", 64, 1 << 24, ""};

constexpr Number kNumbers[] = {kBacklog,      kMaxExchanges, kMaxConnections, kCommandTimeout,
                               kReadTimeout,  kWriteTimeout, kMaxWaitingPerAddress};

QString keyAndValue(const char* key, const QString& value) { return QString::fromLatin1(key) + u'=' + value; }

// Empty: the default.
Result<int> parseNumber(const Number& n, const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return n.fallback;
    bool ok = false;
    const int v = t.toInt(&ok);
    if (!ok || v < 1 || v > n.most)
        return Status::refused(keyAndValue(n.key, t) + QStringLiteral(": a whole number from 1 to %1%2 is expected")
                                                          .arg(n.most)
                                                          .arg(QString::fromLatin1(n.unit)));
    return v;
}

Result<std::optional<IpAddress>> listenAddress() {
    const QString text = ReadMainSetting("LISTEN_ADDRESS").trimmed();
    Result<std::optional<IpAddress>> a = ParseListenAddress(text);
    if (!a) return a.status().withContext(keyAndValue("LISTEN_ADDRESS", text) + QStringLiteral(": "));
    return a;
}

Result<std::vector<IpNetwork>> allowFrom() {
    const QString text = ReadMainSetting("ALLOW_FROM").trimmed();
    Result<std::vector<IpNetwork>> n = ParseNetworks(text);
    if (!n) return n.status().withContext(keyAndValue("ALLOW_FROM", text) + QStringLiteral(": "));
    return n;
}

}  // namespace

Status CheckListenerAddresses() {
    // The text after "KEY=value: " is the reason; the start names the file between them.
    auto inFile = [](const Status& s, const char* key) {
        const QString text = ReadMainSetting(key).trimmed();
        const QString head = keyAndValue(key, text) + QStringLiteral(": ");
        return Status::refused(keyAndValue(key, text) + " in " + SettingsFile() + ": " + s.message().mid(head.size()));
    };
    if (const auto a = listenAddress(); !a) return inFile(a.status(), "LISTEN_ADDRESS");
    if (const auto n = allowFrom(); !n) return inFile(n.status(), "ALLOW_FROM");
    return Status::ok();
}

Status CheckListenerSettings() {
    for (const Number& n : kNumbers) {
        const Result<int> v = parseNumber(n, ReadMainSetting(n.key));
        if (!v) return v.status();
    }
    if (const auto a = listenAddress(); !a) return a.status();
    if (const auto n = allowFrom(); !n) return n.status();
    return Status::ok();
}

void ConfigureListenerFromSettings(TCPServer& server, const std::function<void(const QString&)>& log) {
    auto number = [&](const Number& n) {
        const Result<int> v = parseNumber(n, ReadMainSetting(n.key));
        if (v) return *v;
        log(v.message() + QStringLiteral("; the default %1 applies").arg(n.fallback));
        return n.fallback;
    };
    // A shop's terminals connect in bursts (a shift starting, the radio coming back):
    // the backlog holds them instead of dropping their first attempt.
    server.setBacklog(number(kBacklog));
    int exchanges = number(kMaxExchanges);
    int connections = std::max(number(kMaxConnections), exchanges);
    // A connection holds its socket; a running exchange up to two database handles more.
    const int handles = OpenFileLimit() - 64;
    if (connections + 2 * exchanges > handles) {
        exchanges = std::max(8, std::min(exchanges, handles / 4));
        connections = std::max(exchanges, handles - 2 * exchanges);
        log(QStringLiteral("Подключений не больше %1, одновременных обменов не больше %2 (лимит открытых файлов %3)")
                .arg(connections)
                .arg(exchanges)
                .arg(OpenFileLimit()));
    }
    server.setMaxExchanges(exchanges);
    server.setMaxConnections(connections);

    ConnectionLimits limits;
    limits.commandTimeout = std::chrono::seconds(number(kCommandTimeout));
    limits.readTimeout = std::chrono::seconds(number(kReadTimeout));
    limits.writeTimeout = std::chrono::seconds(number(kWriteTimeout));
    limits.maxWaitingPerAddress = number(kMaxWaitingPerAddress);
    server.setLimits(limits);

    // Where terminals may come from: a mistake here keeps the listener closed rather than
    // open to every address.
    QString refusal;
    const auto address = listenAddress();
    if (address) server.setListenAddress(*address);
    else refusal = address.message();
    const auto networks = allowFrom();
    if (networks) server.setAllowFrom(*networks);
    else if (refusal.isEmpty()) refusal = networks.message();
    server.refuseToOpen(refusal);
}

}  // namespace zldr
