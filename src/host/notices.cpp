#include "host/notices.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>
#include <semaphore>
#include <vector>

namespace zldr {

namespace {

// One waiting sender. It lives on the sender's stack; the sender goes on once released.
struct Notice {
    enum class Kind { Log, State };
    Kind kind;
    const QString& text;
    std::binary_semaphore done{0};
};

// The queue between the senders and the sink's thread. A sender wakes the sink's thread
// only when the queue was idle, and is woken only for its own notice; the sink writes all
// queued log lines of a run in one go.
class Hub : public QObject {
public:
    explicit Hub(NoticeSink* sink) : sink_(sink) {}

    bool send(Notice& n) {
        bool post = false;
        {
            std::lock_guard lock(mutex_);
            if (!open_) return false;
            queue_.push_back(&n);
            post = !posted_;
            posted_ = true;
        }
        if (post) QMetaObject::invokeMethod(this, [this] { drain(); }, Qt::QueuedConnection);
        n.done.acquire();
        return true;
    }

    // On the sink's thread.
    void drain() {
        std::vector<Notice*> batch;
        QStringList texts;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                posted_ = false;
                if (!open_ || queue_.empty()) return;
                batch.swap(queue_);
            }
            for (std::size_t i = 0; i < batch.size();) {
                if (batch[i]->kind == Notice::Kind::State) {
                    handle([&] { sink_->databaseState(batch[i]->text); });
                    batch[i++]->done.release();
                    continue;
                }
                std::size_t end = i;
                texts.clear();
                while (end < batch.size() && batch[end]->kind == Notice::Kind::Log) texts << batch[end++]->text;
                handle([&] { sink_->writeLog(texts); });
                for (; i < end; ++i) batch[i]->done.release();
            }
            batch.clear();
        }
    }

    void close() {
        std::vector<Notice*> waiting;
        {
            std::lock_guard lock(mutex_);
            open_ = false;
            waiting.swap(queue_);
        }
        for (Notice* n : waiting) n->done.release();
    }

    NoticeSink* sink() const { return sink_; }

private:
    template <typename Fn>
    static void handle(Fn&& fn) {
        // Errors of a notice stay with the notice.
        try {
            fn();
        } catch (...) {
        }
    }

    NoticeSink* sink_;
    std::mutex mutex_;
    std::vector<Notice*> queue_;
    bool posted_ = false;
    bool open_ = true;
};

std::atomic<std::shared_ptr<Hub>> g_hub;

void send(Notice::Kind kind, const QString& text) {
    std::shared_ptr<Hub> hub = g_hub.load();
    if (!hub) return;
    if (QThread::currentThread() == hub->thread()) {
        if (kind == Notice::Kind::Log) hub->sink()->writeLog({text});
        else hub->sink()->databaseState(text);
        return;
    }
    Notice n{kind, text};
    hub->send(n);
}

}  // namespace

void InstallNoticeSink(NoticeSink* sink) {
    if (sink) {
        // The last holder may be another thread; the object goes on its own thread.
        g_hub.store(std::shared_ptr<Hub>(new Hub(sink), [](Hub* h) {
            if (h->thread() == QThread::currentThread()) delete h;
            else h->deleteLater();
        }));
    } else if (auto hub = g_hub.exchange(nullptr)) {
        hub->close();
    }
}

bool LogWindowExists() { return g_hub.load() != nullptr; }

void LogNotice(const QString& text) { send(Notice::Kind::Log, text); }

void DatabaseStateNotice(const QString& state) { send(Notice::Kind::State, state); }

}  // namespace zldr
