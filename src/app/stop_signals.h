#pragma once
// SIGTERM (the service's stop event) and SIGINT, turned into one call on the main thread.

#include <QObject>
#include <QSocketNotifier>

#include <atomic>
#include <memory>

namespace zldr {

// While it lives, the first SIGTERM or SIGINT sets the stop flag at once (in the signal
// handler, so no exchange starts once the stop has begun, even while the main thread is
// busy) and then emits stopRequested() on the thread that made it. Later signals are
// taken but change nothing. SIGPIPE is ignored: a terminal that goes away is no reason
// to end. Only one may exist at a time.
class StopSignals : public QObject {
    Q_OBJECT
public:
    explicit StopSignals(std::atomic<bool>& stopFlag, QObject* parent = nullptr);
    ~StopSignals() override;  // the default handlers again

signals:
    void stopRequested();

private:
    void onReadable();

    std::unique_ptr<QSocketNotifier> notifier_;
    bool requested_ = false;
};

}  // namespace zldr
