#include "host/notices.h"

#include "host/fm_main.h"
#include "host/log.h"
#include "host/main_thread.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <memory>

namespace zldr {

namespace {
std::atomic<std::shared_ptr<MainThreadHub>> g_hub;
TfmMain* g_window = nullptr;  // main thread only
}  // namespace

// Called by the window itself.
void RegisterLogWindow(TfmMain* window) {
    g_window = window;
    if (window) {
        // The last holder may be another thread; the object goes on its own thread.
        g_hub.store(std::shared_ptr<MainThreadHub>(new MainThreadHub, [](MainThreadHub* h) {
            if (h->thread() == QThread::currentThread()) delete h;
            else h->deleteLater();
        }));
    } else if (auto hub = g_hub.exchange(nullptr)) {
        hub->close();
    }
}

TfmMain* MainWindow() { return g_window; }

bool LogWindowExists() { return g_hub.load() != nullptr; }

bool CallOnMainThread(const std::function<void()>& fn) {
    auto hub = g_hub.load();
    return hub && hub->call(fn);
}

void LogNotice(const QString& text) {
    CallOnMainThread([&text] {
        if (g_window) g_window->logMessage(text);
    });
}

void DatabaseStateNotice(const QString& state) {
    CallOnMainThread([&state] {
        if (g_window) g_window->databaseStateNotice(state);
    });
}

}  // namespace zldr
