/*
 * Carries SIGTERM and SIGINT from a signal handler to Qt's event loop through a socket pair. The
 * handler counts the signal, sets the atomic flags and writes one byte; the notifier on the other
 * end then runs onReadable(), which turns bytes into Qt signals. Emitting straight from the
 * handler would not be async-signal-safe.
 */
#include "app/stop_signals.h"

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace zldr {

namespace {

// A signal handler can reach only these: set by the one StopSignals while it lives.
int g_pipe[2] = {-1, -1};
std::atomic<std::atomic<bool>*> g_stopFlag{nullptr};
std::atomic<std::atomic<bool>*> g_stopRequested{nullptr};
std::atomic<int> g_signals{0};
std::atomic<int> g_flagAtSignal{1};  // which signal sets the stop flag: 1, or 2 with a grace

void onStopSignal(int) {
    const int n = g_signals.fetch_add(1) + 1;
    if (std::atomic<bool>* requested = g_stopRequested.load()) requested->store(true);
    if (n >= g_flagAtSignal.load())
        if (std::atomic<bool>* flag = g_stopFlag.load()) flag->store(true);
    const char c = 1;
    [[maybe_unused]] auto written = ::write(g_pipe[1], &c, 1);
}

void setHandler(int signal, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(signal, &sa, nullptr);
}

}  // namespace

StopSignals::StopSignals(std::atomic<bool>& stopFlag, std::atomic<bool>& stopRequested, bool graceful, QObject* parent)
    : QObject(parent) {
    std::signal(SIGPIPE, SIG_IGN);
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0) return;
    // The globals are filled before the handlers go in, so that a signal arriving at once finds
    // its flags.
    g_signals.store(0);
    g_flagAtSignal.store(graceful ? 2 : 1);
    g_stopFlag.store(&stopFlag);
    g_stopRequested.store(&stopRequested);
    setHandler(SIGTERM, onStopSignal);
    setHandler(SIGINT, onStopSignal);
    notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &StopSignals::onReadable);
}

StopSignals::~StopSignals() {
    // No notifier means the socket pair failed and no handler was installed, so there is nothing
    // to undo.
    if (!notifier_) return;
    setHandler(SIGTERM, SIG_DFL);
    setHandler(SIGINT, SIG_DFL);
    g_stopFlag.store(nullptr);
    g_stopRequested.store(nullptr);
    notifier_.reset();
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void StopSignals::onReadable() {
    // Bytes can pile up: two signals that arrive before the loop runs emit both events in one
    // call. A failed read gives -1 and emits nothing.
    char buf[16];
    const auto n = ::read(g_pipe[0], buf, sizeof buf);
    for (int i = 0; i < n && emitted_ < 2; ++i) {
        if (++emitted_ == 1) emit stopRequested();
        else emit stopNowRequested();
    }
}

}  // namespace zldr
