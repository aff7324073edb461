#include "app/listener_settings.h"

#include "host/limits.h"
#include "host/settings.h"

#include <algorithm>

namespace zldr {

void ConfigureListenerFromSettings(TCPServer& server, const std::function<void(const QString&)>& log) {
    // A shop's terminals connect in bursts (a shift starting, the radio coming back):
    // the backlog holds them instead of dropping their first attempt.
    auto setting = [](const char* key, int fallback) {
        bool ok = false;
        const int v = ReadMainSetting(key).trimmed().toInt(&ok);
        return ok && v > 0 ? v : fallback;
    };
    server.setBacklog(setting("LISTEN_BACKLOG", TCPServer::kDefaultBacklog));
    int exchanges = setting("MAX_EXCHANGES", TCPServer::kDefaultMaxExchanges);
    int connections = std::max(setting("MAX_CONNECTIONS", TCPServer::kDefaultMaxConnections), exchanges);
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
}

}  // namespace zldr
