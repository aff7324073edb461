#pragma once
// Goods data the accounting side computes (goods for a stock count, goods left over,
// whether goods may be returned), the PIN check, and the warehouse of a terminal.

#include "db/sql.h"
#include "base/thread_annotations.h"
#include "protocol/dispatch.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <chrono>
#include <vector>

namespace zldr {

class ExchangeContext;

// Rows 14 and 16 to 19 of the command table: WARDEF, GET_GOODS_INV_, GET_GOODS_LEFTOVER_,
// GET_PIN_ and GET_CAN_RETURN_.
std::vector<CommandRow> StockCommands();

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
    [[nodiscard]] bool blocked(const QString& address, Clock::time_point now) EXCLUDES(mutex_);
    // Counts a wrong PIN; true when this one starts a refusal.
    [[nodiscard]] bool failed(const QString& address, Clock::time_point now) EXCLUDES(mutex_);

private:
    struct Peer {
        std::vector<Clock::time_point> failures;  // within the window, oldest first
        Clock::time_point blockedUntil{};
    };
    void forgetStale(Clock::time_point now) REQUIRES(mutex_);

    Mutex mutex_;
    QHash<QString, Peer> peers_ GUARDED_BY(mutex_);
    Clock::time_point lastSweep_ GUARDED_BY(mutex_){};
};

db::StatementList StockStatements();

}  // namespace zldr
