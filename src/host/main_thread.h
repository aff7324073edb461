#pragma once
// Carries calls from other threads to the main thread and makes the caller wait.

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace zldr {

class MainThreadHub : public QObject {
    Q_OBJECT
public:
    // Created on the main thread.
    MainThreadHub();
    ~MainThreadHub() override;

    // Runs fn on the main thread and waits. False, without running fn, once the hub is
    // closed (or closes while the call waits).
    bool call(const std::function<void()>& fn);
    // No further calls are accepted; callers still waiting are released.
    void close();
    bool isOpen() const;

private slots:
    void drain();

private:
    struct Job {
        std::function<void()> fn;
        bool done = false;
    };
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<Job>> queue_;
    bool open_ = true;
};

}  // namespace zldr
