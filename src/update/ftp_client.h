#pragma once
// A small FTP client on libcurl: one control connection, kept open between calls.
// IPv4 only, passive (PASV) or active (PORT) data connections, never the extended
// EPSV/EPRT commands. Every call reports its failure, with the reason, in its Status.

#include "base/status.h"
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
    // The most one download may hold (0: no limit); a download that passes it is abandoned.
    qint64 maxDownloadBytes = 0;
};

// Server, port, login, password, data connection mode and download limit of the update
// settings.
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
    [[nodiscard]] Status connect(const FtpOptions& options);
    bool connected() const;
    void disconnect();

    // Changes to the folder (relative to the login folder; "/..." from the root).
    [[nodiscard]] Status changeDir(const QString& dir);
    // The names in a folder (NLST).
    [[nodiscard]] Result<QStringList> list(const QString& dir);
    // Fetches a remote file to a local path, replacing it only once the whole file is in.
    // A file larger than the smaller of maxBytes (when not negative) and the options' limit
    // is abandoned as soon as it passes it, and nothing is written.
    [[nodiscard]] Status download(const QString& remotePath, const QString& localPath,
                                  TransferMode mode = TransferMode::Binary, qint64 maxBytes = -1);

private:
    Status perform(const QString& path, bool directory, bool noBody);
    QString url(const QString& path, bool directory) const;

    std::unique_ptr<FtpClientState> state_;
    FtpOptions options_;
};

}  // namespace zldr::update
