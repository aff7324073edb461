/*
 * Gives a test two loopback servers: a Python FTP server run as a child process, and a listening
 * socket that never answers. The child and the test share one temporary folder, through which the
 * port and the received commands come back as files. start() must succeed before port() means
 * anything, while put() can fill the served folder before or after it.
 */
#include "support/ftp_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace zldr::test {

FtpServer::FtpServer(QString user, QString password) : user_(std::move(user)), password_(std::move(password)) {
    QDir().mkpath(root());
}

FtpServer::~FtpServer() {
    // kill() with -1 would signal every process within reach, so a child never started or already
    // reaped is skipped. Waiting leaves no zombie and ends the child before dir_ is removed.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

bool FtpServer::start() {
    const QString portFile = dir_.path() + "/port";
    const std::string script = ZLDR_FTP_SERVER_SCRIPT;
    // All strings are built before the fork: in a threaded process the child could deadlock if it
    // allocated memory before exec.
    const std::string rootArg = root().toStdString(), user = user_.toStdString(), pass = password_.toStdString();
    const std::string portArg = portFile.toStdString(), logArg = (dir_.path() + "/commands").toStdString();
    const std::string out = (dir_.path() + "/server.out").toStdString();
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::close(fd);
        }
        // Debian's interpreter: its python3-pyftpdlib is not on any other one's path.
        ::execl("/usr/bin/python3", "python3", script.c_str(), "--root", rootArg.c_str(), "--user", user.c_str(),
                "--password", pass.c_str(), "--port-file", portArg.c_str(), "--command-log", logArg.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        QFile f(portFile);
        if (f.open(QIODevice::ReadOnly)) {
            port_ = f.readAll().trimmed().toInt();
            return port_ > 0;
        }
        int status = 0;
        // An early exit, such as 127 when the interpreter cannot be run, ends the wait at once.
        // The child is reaped here, so pid_ is cleared to keep the destructor off a reusable
        // number.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void FtpServer::put(const QString& relativePath, const QByteArray& bytes) const {
    const QString path = root() + "/" + relativePath;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

QStringList FtpServer::commands() const {
    QFile f(dir_.path() + "/commands");
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

SilentServer::SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0)
        return;
    // The zeroed address asked for port 0, so the kernel's choice is read back. Clients connect
    // without an accept(), since the kernel completes handshakes for the listen queue.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

SilentServer::~SilentServer() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace zldr::test
