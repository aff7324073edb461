#pragma once
// The service object: the small shared state the terminal exchanges read, and the listener.

#include "host/listener.h"
#include "protocol/exchange.h"

#include <atomic>

namespace zldr {

class TServiceZLDRServer {
public:
    TServiceZLDRServer();  // the creation event
    ~TServiceZLDRServer();

    std::atomic<bool> stopFlag{false};
    // Written only by the main thread's database-state notice.
    std::atomic<bool> databaseAvailable{false};

    ::zldr::TCPServer TCPServer;

    // What every exchange reads of this object.
    ServerState exchangeState() const { return {&stopFlag, &databaseAvailable, &TCPServer}; }
};

}  // namespace zldr
