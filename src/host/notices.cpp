#include "host/notices.h"

#include "base/thread_annotations.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <memory>
#include <semaphore>
#include <vector>

namespace zldr {

namespace {

// One waiting sender. It lives on the sender's stack; the sender goes on once released.
struct Notice {
    enum class Kind { Log, State };
    Kind kind;
    LogLineKind lineKind;
    const QString& text;
    std::binary_semaphore done{0};
};

// The queue between the senders and the sink's thread. A sender wakes the sink's thread
// only when the queue was idle, and is woken only for its own notice; the sink writes all
// queued log lines of a run in one go.
class Hub : public QObject {
public:
    explicit Hub(NoticeSink* sink) : sink_(sink) {}

    bool send(Notice& n) EXCLUDES(mutex_) {
        bool post = false;
        {
            MutexLock lock(mutex_);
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
    void drain() EXCLUDES(mutex_) {
        sinkThread_.checkThread("notice sink");
        std::vector<Notice*> batch;
        QStringList texts;
        for (;;) {
            {
                MutexLock lock(mutex_);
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
                // A run of log lines of one kind goes out in one write.
                const LogLineKind lineKind = batch[i]->lineKind;
                std::size_t end = i;
                texts.clear();
                while (end < batch.size() && batch[end]->kind == Notice::Kind::Log && batch[end]->lineKind == lineKind)
                    texts << batch[end++]->text;
                handle([&] { sink_->writeLines(texts, lineKind); });
                for (; i < end; ++i) batch[i]->done.release();
            }
            batch.clear();
        }
    }

    void close() EXCLUDES(mutex_) {
        std::vector<Notice*> waiting;
        {
            MutexLock lock(mutex_);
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
        } catch (const std::exception&) {
        }
    }

    NoticeSink* const sink_;
    // The thread that installed the sink: drain() runs there.
    const ThreadRole sinkThread_;
    Mutex mutex_;
    std::vector<Notice*> queue_ GUARDED_BY(mutex_);
    bool posted_ GUARDED_BY(mutex_) = false;
    bool open_ GUARDED_BY(mutex_) = true;
};

// The installed sink's queue. A plain lock rather than std::atomic<std::shared_ptr>,
// whose lock bit ThreadSanitizer cannot see.
Mutex g_hubMutex;
std::shared_ptr<Hub> g_hub GUARDED_BY(g_hubMutex);

std::shared_ptr<Hub> currentHub() EXCLUDES(g_hubMutex) {
    MutexLock lock(g_hubMutex);
    return g_hub;
}

// Installs hub (or none) and returns the one before.
std::shared_ptr<Hub> replaceHub(std::shared_ptr<Hub> hub) EXCLUDES(g_hubMutex) {
    MutexLock lock(g_hubMutex);
    g_hub.swap(hub);
    return hub;
}

void send(Notice::Kind kind, LogLineKind lineKind, const QString& text) {
    std::shared_ptr<Hub> hub = currentHub();
    if (!hub) return;
    if (QThread::currentThread() == hub->thread()) {
        if (kind == Notice::Kind::Log) hub->sink()->writeLines({text}, lineKind);
        else hub->sink()->databaseState(text);
        return;
    }
    Notice n{kind, lineKind, text};
    hub->send(n);
}

}  // namespace

void InstallNoticeSink(NoticeSink* sink) {
    if (sink) {
        // The last holder may be another thread; the object goes on its own thread.
        replaceHub(std::shared_ptr<Hub>(new Hub(sink), [](Hub* h) {
            if (h->thread() == QThread::currentThread()) delete h;
            else h->deleteLater();
        }));
    } else if (auto hub = replaceHub(nullptr)) {
        hub->close();
    }
}

bool LogWindowExists() { return currentHub() != nullptr; }

void LogNotice(const QString& text, LogLineKind kind) { send(Notice::Kind::Log, kind, text); }

void DatabaseStateNotice(const QString& state) { send(Notice::Kind::State, LogLineKind::Ordinary, state); }

}  // namespace zldr
