#pragma once
// A small FTP client on libcurl: one control connection, kept open between calls.
// IPv4 only, passive (PASV) or active (PORT) data connections, never the extended
// EPSV/EPRT commands. Every call returns false on failure and leaves the reason, as text,
// in errorText().

#include "update/ftp_settings.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zldr::update {

struct FtpOptions {
    QString host;
    int port = 21;
    QString user;
    QString password;
    bool passive = true;
    // A connection (or, in active mode, the server's data connection) not made by then fails.
    std::chrono::milliseconds connectTimeout{15000};
    // A server that stays silent this long after a command fails.
    std::chrono::milliseconds responseTimeout{60000};
    // A data transfer that moves nothing for this long fails.
    std::chrono::milliseconds stallTimeout{60000};
    // When set, every call must be finished by then.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // Called while a call waits on the network; returning false abandons the call (a window
    // keeps itself responsive here).
    std::function<bool()> keepWaiting;
};

// Server, port, login, password and data connection mode of the update settings.
FtpOptions FtpOptionsFrom(const FtpSettings& settings);

enum class TransferMode { Binary, Text };

struct FtpClientState;

class FtpClient {
public:
    FtpClient();
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    // Connects and logs in.
    bool connect(const FtpOptions& options);
    bool connected() const;
    void disconnect();

    // Changes to the folder (relative to the login folder; "/..." from the root).
    bool changeDir(const QString& dir);
    // The names in a folder (NLST).
    bool list(const QString& dir, QStringList* names);
    // Fetches a remote file to a local path, replacing it only once the whole file is in.
    bool download(const QString& remotePath, const QString& localPath,
                  TransferMode mode = TransferMode::Binary);

    QString errorText() const { return error_; }

private:
    bool perform(const QString& path, bool directory, bool noBody);
    QString url(const QString& path, bool directory) const;

    std::unique_ptr<FtpClientState> state_;
    FtpOptions options_;
    QString error_;
};

}  // namespace zldr::update
