#include "app/stop_signals.h"

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace zldr {

namespace {

// A signal handler can reach only these: set by the one StopSignals while it lives.
int g_pipe[2] = {-1, -1};
std::atomic<std::atomic<bool>*> g_stopFlag{nullptr};

void onStopSignal(int) {
    if (std::atomic<bool>* flag = g_stopFlag.load()) flag->store(true);
    const char c = 1;
    [[maybe_unused]] auto n = ::write(g_pipe[1], &c, 1);
}

void setHandler(int signal, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(signal, &sa, nullptr);
}

}  // namespace

StopSignals::StopSignals(std::atomic<bool>& stopFlag, QObject* parent) : QObject(parent) {
    std::signal(SIGPIPE, SIG_IGN);
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0) return;
    g_stopFlag.store(&stopFlag);
    setHandler(SIGTERM, onStopSignal);
    setHandler(SIGINT, onStopSignal);
    notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &StopSignals::onReadable);
}

StopSignals::~StopSignals() {
    if (!notifier_) return;
    setHandler(SIGTERM, SIG_DFL);
    setHandler(SIGINT, SIG_DFL);
    g_stopFlag.store(nullptr);
    notifier_.reset();
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void StopSignals::onReadable() {
    char buf[16];
    [[maybe_unused]] auto n = ::read(g_pipe[0], buf, sizeof buf);
    if (requested_) return;
    requested_ = true;
    emit stopRequested();
}

}  // namespace zldr
