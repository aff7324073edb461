/*
 * Runs the server binary as a child process in a home folder of its own and talks to it over
 * loopback sockets. ServerProcess writes the settings, forks and executes the binary, then judges
 * from the log whether the port opened. TerminalClient reads lines from a blocking socket with
 * time-outs and buffers bytes that arrive beyond the line asked for. A pid_ above zero marks a
 * child not yet reaped: running() reaps it and stores its exit status, while the restart and
 * destructor paths kill and wait themselves.
 */
#include "support/server_fixture.h"
#include "support/unprivileged.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <cstring>
#include <thread>
#include <vector>

namespace zldr::test {

QString CurrentUserName() {
    // Looks up the effective user, and gives an empty string when that id has no account entry.
    const passwd* me = ::getpwuid(::geteuid());
    return me ? QString::fromLocal8Bit(me->pw_name) : QString();
}

int FreePort() {
    // Below the ephemeral range (32768 and up by default), picked at random.
    int low = 32768;
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%d", &low) != 1) low = 32768;
        std::fclose(f);
    }
    // Keeps at least 1000 ports to choose from: a low of 32768 gives 20000 to 32767, a low of 1024
    // gives 20000 to 20999. Staying below the ephemeral range matters because the kernel hands
    // those ports to outgoing connections.
    const int first = 20000, last = std::max(first + 1000, low) - 1;
    thread_local std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = std::uniform_int_distribution<int>(first, last)(random);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return 0;
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        addr.sin_port = htons(port);
        // Binding to all addresses also finds a port that is taken on just one of them. The socket
        // is closed again at once, so the port is not reserved and another process may take it
        // before the server does; launch() retries for that case.
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (free) return port;
    }
    return 0;
}

// --- TerminalClient ----------------------------------------------------------------------

TerminalClient::TerminalClient(int port, std::chrono::seconds timeout) { connectTo(port, timeout); }

TerminalClient::~TerminalClient() { close(); }

TerminalClient::TerminalClient(TerminalClient&& other) noexcept
    : fd_(other.fd_), buffer_(std::move(other.buffer_)), eof_(other.eof_) {
    // Leaves the source without a descriptor, or its destructor would close the socket now owned
    // here.
    other.fd_ = -1;
}

TerminalClient& TerminalClient::operator=(TerminalClient&& other) noexcept {
    // Without this test a self-assignment would close the very socket it is meant to keep.
    if (this != &other) {
        close();
        fd_ = other.fd_;
        buffer_ = std::move(other.buffer_);
        eof_ = other.eof_;
        other.fd_ = -1;
    }
    return *this;
}

bool TerminalClient::connectTo(int port, std::chrono::seconds timeout) {
    close();
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return false;
    timeval tv{};
    // The limit holds for each single send or receive, not for a whole reply, and zero seconds
    // means no limit. On Linux the send time-out bounds connect() as well, so it is set before
    // that call.
    tv.tv_sec = timeout.count();
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close();
        return false;
    }
    // Bytes and the end mark of an earlier connection must not leak into this one.
    buffer_.clear();
    eof_ = false;
    return true;
}

bool TerminalClient::sendRaw(const std::string& bytes) {
    if (fd_ < 0) return false;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send() may take only part of the bytes, so the loop goes on from the offset reached.
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
        // end the test process.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        sent += std::size_t(n);
    }
    return true;
}

bool TerminalClient::sendLine(const QString& text) { return sendRaw(text.toStdString() + "\r\n"); }

std::optional<std::string> TerminalClient::fill() {
    // After a close, an error or a time-out eof_ stays set, so later reads return at once instead
    // of waiting again.
    if (fd_ < 0 || eof_) return std::nullopt;
    char chunk[8192];
    for (;;) {
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            eof_ = true;  // closed, reset or timed out: nothing more will come
            return std::nullopt;
        }
        return std::string(chunk, std::size_t(n));
    }
}

std::optional<std::string> TerminalClient::readRawLine() {
    for (;;) {
        // A buffer of "A\r\nB" gives "A" and keeps "B" for the next call. When the connection ends
        // in the middle of a line, the fragment stays in buffer_, where readToClose() still finds
        // it.
        const std::size_t lf = buffer_.find('\n');
        if (lf != std::string::npos) {
            std::string line = buffer_.substr(0, lf);
            buffer_.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        auto more = fill();
        if (!more) return std::nullopt;
        buffer_ += *more;
    }
}

std::optional<QString> TerminalClient::readLine() {
    auto raw = readRawLine();
    if (!raw) return std::nullopt;
    return QString::fromStdString(*raw);
}

std::string TerminalClient::readToClose() {
    // Bytes received along with an earlier line come first; they would be missing from the reply
    // otherwise.
    std::string all = std::move(buffer_);
    buffer_.clear();
    while (auto more = fill()) all += *more;
    return all;
}

bool TerminalClient::readableWithin(std::chrono::milliseconds wait) {
    // The end of the stream counts as readable, since a read would return without waiting.
    if (!buffer_.empty() || eof_) return true;
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, int(wait.count())) > 0;
}

bool TerminalClient::closedByServer() {
    // Unread bytes are still to be delivered, so the connection doesn't count as closed yet.
    if (!buffer_.empty()) return false;
    if (fd_ < 0) return true;
    if (eof_) return true;
    char c;
    for (;;) {
        const ssize_t n = ::recv(fd_, &c, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) {
            // The byte read as a probe goes back into the buffer, so the next readLine() doesn't
            // lose it.
            buffer_.push_back(c);
            return false;
        }
        // 0: orderly close; a reset counts as closed too. A time-out does not.
        const bool closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        if (closed) eof_ = true;
        return closed;
    }
}

QStringList TerminalClient::exchange(const QString& commandLine, const QStringList& requestLines) {
    QStringList lines;
    auto greeting = readLine();
    if (!greeting) return lines;
    lines << *greeting;
    sendLine(commandLine);
    for (const QString& r : requestLines) sendLine(r);
    const QString rest = QString::fromStdString(readToClose());
    // "A\r\nB\r\n" splits into "A", "B" and an empty string, which is dropped; blank lines inside
    // the reply stay. An empty reply leaves the greeting alone.
    QStringList more = rest.split(QStringLiteral("\r\n"));
    if (!more.isEmpty() && more.last().isEmpty()) more.removeLast();
    return lines + more;
}

void TerminalClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

BinaryRun RunBinary(const QStringList& args, std::chrono::seconds timeout) {
    QProcess p;
    p.start(QStringLiteral(ZLDR_SERVER_BINARY), args);
    BinaryRun r;
    // False on a time-out and also when the program could not be started; both return the
    // BinaryRun defaults. A program still running is killed by the QProcess destructor.
    if (!p.waitForFinished(int(std::chrono::milliseconds(timeout).count()))) return r;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

// --- ServerProcess -----------------------------------------------------------------------

ServerProcess::ServerProcess(Options options) : options_(std::move(options)) {
    home_ = dir_.path();
}

ServerProcess::~ServerProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

bool ServerProcess::start() { return dir_.isValid() && launch(false); }

// SIGKILL gives the server no chance to shut down in order, while its data and log stay. The new
// process gets a new port, so clients must ask for the port again.
bool ServerProcess::killAndRestart() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    return launch(true);
}

bool ServerProcess::launch(bool keepData) {
    const QString opened = QString::fromUtf8("TCPServer ZELDAR service ОТКРЫТ");
    // The line that says why stands after its text.
    const QString refused = QString::fromUtf8("TCPServer ZELDAR service НЕ ОТКРЫТ");
    auto refusals = [&](const QStringList& log) {
        return std::count_if(log.begin(), log.end(), [&](const QString& l) { return l.startsWith(refused); });
    };
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The log may hold lines of an earlier run, so only an increase counts: after a restart
        // the first "opened" line is old and the second proves success.
        const QStringList before = logLines();
        if (!spawn()) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline && running()) {
            const QStringList log = logLines();
            if (log.count(opened) > before.count(opened)) return true;
            if (refusals(log) > refusals(before)) {
                // With automatic opening switched off, this line is the expected end of a start.
                if (!options_.autoOpenPort) return true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A server that ended by itself is not tried again; only a refused port or a silent 60
        // seconds leads to another attempt.
        if (!running()) return false;
        // The port was taken in between: start afresh on another one.
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        // After a restart the stored data is what the test is about, so only the port changes.
        if (keepData) continue;
        QDir(home_ + QStringLiteral("/LOG")).removeRecursively();
        QDir(home_ + QStringLiteral("/DB")).removeRecursively();
        // DB may be the plain file that databaseUnavailable puts there, not a folder.
        QFile::remove(home_ + QStringLiteral("/DB"));
    }
    return false;
}

bool ServerProcess::spawn() {
    port_ = FreePort();
    QDir(home_).mkpath(QStringLiteral("INI"));
    QFile ini(home_ + QStringLiteral("/INI/zldrserver.ini"));
    if (!ini.open(QIODevice::WriteOnly)) return false;
    QString text = QStringLiteral("[fmMain]\r\nPORT=%1\r\nchAutoOpenPort=%2\r\nDRIVER=SQLITE\r\nDATABASE=TSD_DEPOT\r\n")
                       .arg(port_)
                       .arg(options_.autoOpenPort ? 1 : 0);
    // A test's server answers on loopback only, unless the test sets the address itself.
    const bool ownAddress = std::any_of(options_.extraSettings.begin(), options_.extraSettings.end(),
                                        [](const QString& l) { return l.startsWith(QStringLiteral("LISTEN_ADDRESS=")); });
    if (!ownAddress) text += QStringLiteral("LISTEN_ADDRESS=127.0.0.1\r\n");
    for (const QString& line : options_.extraSettings) text += line + QStringLiteral("\r\n");
    ini.write(text.toUtf8());
    // Closing writes the buffered text out before another process reads the file.
    ini.close();
    // Loaded only while there is no database file, so a restart keeps what the server has stored
    // since.
    if (options_.demoData && !QFile::exists(home_ + QStringLiteral("/DB/TSD_DEPOT.sqlite")) &&
        RunBinary({QStringLiteral("--home"), home_, QStringLiteral("--demo-data")}).code != 0)
        return false;
    if (options_.databaseUnavailable) {
        // A plain file where the database folder belongs: the database can never be opened.
        QFile blocker(home_ + QStringLiteral("/DB"));
        if (!blocker.open(QIODevice::WriteOnly)) return false;
    }

    const passwd* account = options_.unprivileged ? UnprivilegedAccount() : nullptr;
    // Comes after the files above are written, because the child gives up its rights and must
    // still be able to use them.
    if (account && !GiveToUnprivileged(home_)) return false;

    const std::string binary = ZLDR_SERVER_BINARY;
    const std::string home = home_.toStdString();
    const std::string out = (home_ + QStringLiteral("/server.out")).toStdString();
    const std::string display = display_.toStdString();
    std::vector<std::string> environment;
    for (const QString& e : options_.environment) environment.push_back(e.toStdString());
    std::vector<std::string> extra;
    for (const QString& a : options_.extraArguments) extra.push_back(a.toStdString());
    // argv holds bare pointers into the strings above, which must stay alive and unchanged until
    // execv().
    std::vector<char*> argv{const_cast<char*>(binary.c_str()), const_cast<char*>("--home"),
                            const_cast<char*>(home.c_str())};
    if (display.empty()) argv.push_back(const_cast<char*>("--headless"));
    for (std::string& a : extra) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        ::unsetenv("INVOCATION_ID");  // never taken for a systemd service
        ::unsetenv("NOTIFY_SOCKET");
        ::unsetenv("WATCHDOG_USEC");
        // putenv() keeps the pointer rather than a copy. It runs after the unsetenv() calls, so a
        // test can set those variables itself.
        for (std::string& e : environment) ::putenv(e.data());
        // Opened while the child still has the rights of the test, and truncated, so the file
        // holds the output of the latest start only.
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::close(fd);
        }
        if (!display.empty()) {
            ::setenv("DISPLAY", display.c_str(), 1);
            ::unsetenv("WAYLAND_DISPLAY");
            ::unsetenv("QT_QPA_PLATFORM");
        }
        // Groups go first and the user id last: after setuid() the process may no longer change
        // its groups. _exit() keeps the child from running the exit handlers inherited from the
        // test process.
        if (account && (::setgroups(0, nullptr) != 0 || ::setgid(account->pw_gid) != 0 || ::setuid(account->pw_uid) != 0))
            ::_exit(126);
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
    // Says only that the fork worked. A binary that can't be executed shows up later, as a child
    // that ended with status 127.
    return true;
}

QString ServerProcess::logText() const {
    QDir logDir(home_ + QStringLiteral("/LOG"));
    QString all;
    for (const QString& name : logDir.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
        QFile f(logDir.filePath(name));
        if (f.open(QIODevice::ReadOnly)) all += QString::fromUtf8(f.readAll());
    }
    return all;
}

QStringList ServerProcess::logLines() const {
    QStringList texts;
    const QStringList lines = logText().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // The time stamp is 10 + 1 + 8 + 2 = 21 characters, and callers compare the text after it.
    for (const QString& line : lines) texts << line.mid(21);  // "dd.mm.yyyy hh:nn:ss: "
    return texts;
}

bool ServerProcess::waitForLogLine(const QString& text, std::chrono::seconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (logLines().contains(text)) return true;
        // Reads the log once more, since the line may have been written between the look above and
        // the end of the process.
        if (!running()) return logLines().contains(text);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool ServerProcess::waitListening(std::chrono::seconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline && running()) {
        TerminalClient c;
        if (c.connectTo(port_, std::chrono::seconds(10))) {
            // A connection alone proves little: the kernel accepts it before the server serves it.
            // Only the greeting shows that the server answers.
            auto greeting = c.readLine();
            if (greeting && *greeting == QLatin1String("ZELDAR")) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool ServerProcess::running() const {
    if (pid_ <= 0) return false;
    int status = 0;
    // With WNOHANG the call returns 0 while the child lives. Its status can be collected just
    // once, so it is stored here, with -1 for death by a signal.
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    pid_ = -1;
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
}

std::optional<int> ServerProcess::terminate(std::chrono::seconds timeout) {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    // For a server that has already ended no signal is sent, and the stored status is returned.
    return waitForExit(timeout);
}

std::optional<int> ServerProcess::waitForExit(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;  // the destructor kills it
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Death by a signal gives no value, just like a time-out; an exit with status 0 gives 0.
    if (!exitStatus_ || *exitStatus_ < 0) return std::nullopt;
    return exitStatus_;
}

}  // namespace zldr::test
