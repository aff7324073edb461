/*
 * Keeps the process-wide lookup of handlers, ready checks and connection options by key, plus a
 * single device prefix source. Registering takes the lock exclusively, while finding shares it and
 * returns a copy. The caller therefore uses the result after the lock is released, and a later
 * change to the table does not touch that copy.
 */
#include "protocol/handlers.h"

#include <QHash>

#include <mutex>
#include <shared_mutex>

namespace zldr {

namespace {

// One mutex guards all the members, so none may be read or changed without it.
struct Registry {
    std::shared_mutex mutex;
    QHash<QString, Handler> handlers;
    QHash<QString, ReadyCheck> readyChecks;
    QHash<QString, db::ConnectionOptions> connectionOptions;
    DevicePrefixSource prefix;
};

Registry& registry() {
    // Built on the first call, so registration works however early it runs.
    static Registry r;
    return r;
}

}  // namespace

void RegisterHandler(const QString& key, Handler handler) {
    std::unique_lock lock(registry().mutex);
    // A second registration under the same key replaces the first.
    registry().handlers.insert(key, std::move(handler));
}

void UnregisterHandler(const QString& key) {
    std::unique_lock lock(registry().mutex);
    registry().handlers.remove(key);
    registry().readyChecks.remove(key);
    registry().connectionOptions.remove(key);
}

Handler FindHandler(const QString& key) {
    std::shared_lock lock(registry().mutex);
    // An unknown key gives a default-constructed Handler.
    return registry().handlers.value(key);
}

void RegisterReadyCheck(const QString& key, ReadyCheck check) {
    std::unique_lock lock(registry().mutex);
    registry().readyChecks.insert(key, std::move(check));
}

ReadyCheck FindReadyCheck(const QString& key) {
    std::shared_lock lock(registry().mutex);
    return registry().readyChecks.value(key);
}

void RegisterConnectionOptions(const QString& key, const db::ConnectionOptions& options) {
    std::unique_lock lock(registry().mutex);
    registry().connectionOptions.insert(key, options);
}

db::ConnectionOptions FindConnectionOptions(const QString& key) {
    std::shared_lock lock(registry().mutex);
    return registry().connectionOptions.value(key, db::ConnectionOptions{});
}

void RegisterDevicePrefixSource(DevicePrefixSource source) {
    std::unique_lock lock(registry().mutex);
    registry().prefix = std::move(source);
}

DevicePrefixSource FindDevicePrefixSource() {
    std::shared_lock lock(registry().mutex);
    return registry().prefix;
}

}  // namespace zldr
