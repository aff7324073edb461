#pragma once
// SIGTERM (the service's stop event) and SIGINT, turned into calls on the main thread.

#include <QObject>
#include <QSocketNotifier>

#include <atomic>
#include <memory>

namespace zldr {

// While it lives, the first SIGTERM or SIGINT sets stopRequested at once (in the signal
// handler, so that the health check says so even while the main thread is busy) and then
// emits stopRequested() on the thread that made it.
//
// Without a grace the first signal also sets the stop flag at once, so no exchange starts
// once the stop has begun. With a grace (a balanced site's stop) the server serves on for
// a while after the first signal: the flag is left to the stop itself, and a second
// signal sets it and emits stopNowRequested(). Later signals change nothing.
// SIGPIPE is ignored: a terminal that goes away is no reason to end. Only one may exist
// at a time.
class StopSignals : public QObject {
    Q_OBJECT
public:
    StopSignals(std::atomic<bool>& stopFlag, std::atomic<bool>& stopRequested, bool graceful,
                QObject* parent = nullptr);
    ~StopSignals() override;  // the default handlers again

signals:
    void stopRequested();
    void stopNowRequested();

private:
    void onReadable();

    std::unique_ptr<QSocketNotifier> notifier_;
    int emitted_ = 0;
};

}  // namespace zldr
