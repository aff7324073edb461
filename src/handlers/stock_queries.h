#pragma once
// Goods data the accounting side computes (goods for a stock count, goods left over,
// whether goods may be returned), the PIN check, and the warehouse of a terminal.

#include "db/sql.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <chrono>
#include <mutex>
#include <vector>

namespace zldr {

class ExchangeContext;

// The four commands handled alone, each in its own frame.
void GetGoodsInv(ExchangeContext& ctx);
void GetGoodsLeftover(ExchangeContext& ctx);
void GetPin(ExchangeContext& ctx);
void GetCanReturn(ExchangeContext& ctx);
// The body of the WARDEF frame variant.
void Wardef(ExchangeContext& ctx);

// Record lines per batch line of the leftover list.
constexpr int kLeftoverBatch = 1000;

// The answer to a right PIN: the local time as "ddmmyyyyhhnn".
QString PinReplyText(const QDateTime& now);

// The request line as the log may show it: the PIN replaced.
QString MaskedPinRequest(const QString& requestLine);

// Wrong PINs per peer address: after kFailures within kWindow, the address is refused
// without a check for kBlock. Shared by all exchanges.
class PinAttempts {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kFailures = 10;
    static constexpr std::chrono::seconds kWindow{60};
    static constexpr std::chrono::seconds kBlock{60};

    // True while the address is refused.
    bool blocked(const QString& address, Clock::time_point now);
    // Counts a wrong PIN; true when this one starts a refusal.
    bool failed(const QString& address, Clock::time_point now);

private:
    struct Peer {
        std::vector<Clock::time_point> failures;  // within the window, oldest first
        Clock::time_point blockedUntil{};
    };
    void forgetStale(Clock::time_point now);

    std::mutex mutex_;
    QHash<QString, Peer> peers_;
    Clock::time_point lastSweep_{};
};

db::StatementList StockStatements();

}  // namespace zldr
