#include "protocol/handlers.h"

#include <QHash>

#include <mutex>
#include <shared_mutex>

namespace zldr {

namespace {

struct Registry {
    std::shared_mutex mutex;
    QHash<QString, Handler> handlers;
};

Registry& registry() {
    static Registry r;
    return r;
}

thread_local bool installing = false;

// Built-in handlers go in first, so a handler registered later (a test's) wins.
void installOnce() {
    if (installing) return;
    static std::once_flag once;
    std::call_once(once, [] {
        installing = true;
        InstallHandlers();
        installing = false;
    });
}

}  // namespace

void RegisterHandler(const QString& key, Handler handler) {
    installOnce();
    std::unique_lock lock(registry().mutex);
    registry().handlers.insert(key, std::move(handler));
}

void UnregisterHandler(const QString& key) {
    installOnce();
    std::unique_lock lock(registry().mutex);
    registry().handlers.remove(key);
}

Handler FindHandler(const QString& key) {
    installOnce();
    std::shared_lock lock(registry().mutex);
    return registry().handlers.value(key);
}

}  // namespace zldr
