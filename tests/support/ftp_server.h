#pragma once
// A real FTP server (pyftpdlib) on 127.0.0.1, started and stopped by the test, serving a
// folder of its own to one user.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

namespace zldr::test {

class FtpServer {
public:
    FtpServer(QString user = "upd", QString password = "s3cr3t-Pa55");
    ~FtpServer();

    bool start();
    int port() const { return port_; }
    const QString& user() const { return user_; }
    const QString& password() const { return password_; }
    // The folder the user sees as its login folder.
    QString root() const { return dir_.path() + "/root"; }
    // Writes a file below the root, creating its folders.
    void put(const QString& relativePath, const QByteArray& bytes) const;
    // The commands received so far, e.g. "PASV", "RETR upd/project.file".
    QStringList commands() const;

private:
    QTemporaryDir dir_;
    QString user_, password_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// Accepts connections and never says a word.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace zldr::test
