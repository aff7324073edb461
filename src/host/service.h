#pragma once
// The service object: the small shared state the terminal exchanges read, and the listener.

#include "host/listener.h"

#include <QStringList>

#include <atomic>

namespace zldr {

class TServiceZLDRServer {
public:
    TServiceZLDRServer();   // the creation event
    ~TServiceZLDRServer();

    std::atomic<bool> stopFlag{false};
    // Written only by the main thread's database-state notice.
    std::atomic<bool> databaseAvailable{false};
    const QStringList& downloadKinds() const { return downloadKinds_; }

    ::zldr::TCPServer TCPServer;

private:
    QStringList downloadKinds_;
};

// The one service object; null before start-up has created it.
TServiceZLDRServer* Service();
void SetService(TServiceZLDRServer* service);

// The 27 download kinds in their order.
const QStringList& DownloadKindList();

}  // namespace zldr
