#include "update/ftp_client.h"

#include <QSaveFile>

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

namespace zldr::update {

struct FtpClientState {
    CURL* curl = nullptr;
    bool connected = false;
    QByteArray body;       // a listing
    QSaveFile* file = nullptr;  // a download
    qint64 limit = -1;          // bytes a transfer may bring; negative: no limit
    qint64 received = 0;
    bool writeFailed = false;
    bool tooLarge = false;
    const std::function<bool()>* keepWaiting = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
};

namespace {

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t onData(char* data, size_t size, size_t count, void* user) {
    auto* s = static_cast<FtpClientState*>(user);
    const qint64 n = qint64(size * count);
    if (s->limit >= 0 && s->received + n > s->limit) {
        s->tooLarge = true;
        return 0;
    }
    s->received += n;
    if (s->file) {
        if (s->file->write(data, n) != n) {
            s->writeFailed = true;
            return 0;
        }
    } else {
        s->body.append(data, n);
    }
    return size_t(n);
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* s = static_cast<FtpClientState*>(user);
    // A non-zero result aborts the transfer. Both the pointer and the function behind it may be
    // empty; then there is nobody to ask and the call goes on.
    return s->keepWaiting && *s->keepWaiting && !(*s->keepWaiting)() ? 1 : 0;
}

// Host names and IPv4 addresses only: the text goes into a URL.
bool plainHost(const QString& host) {
    if (host.isEmpty()) return false;
    return std::all_of(host.begin(), host.end(), [](QChar c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-' || c == '_';
    });
}

// At least 1, because libcurl reads 0 as no limit or as its own default, not as no time left.
long millis(std::chrono::milliseconds d) { return long(std::max<std::chrono::milliseconds::rep>(d.count(), 1)); }

}  // namespace

FtpOptions FtpOptionsFrom(const FtpSettings& s) {
    FtpOptions o;
    o.host = s.server;
    o.port = s.portNumber();
    o.user = s.login;
    o.password = s.password;
    o.passive = s.passive;
    o.maxDownloadBytes = s.maxDownloadBytes;
    return o;
}

FtpClient::FtpClient() : state_(std::make_unique<FtpClientState>()) { globalInit(); }

FtpClient::~FtpClient() { disconnect(); }

bool FtpClient::connected() const { return state_->connected; }

void FtpClient::disconnect() {
    if (state_->curl) curl_easy_cleanup(state_->curl);  // sends QUIT on an open connection
    state_->curl = nullptr;
    state_->connected = false;
}

Status FtpClient::connect(const FtpOptions& options) {
    disconnect();
    options_ = options;
    if (!plainHost(options.host)) return Status::refused("FTP server name is not valid: \"" + options.host + "\"");
    if (options.port <= 0 || options.port > 65535)
        return Status::refused("FTP port is not valid: " + QString::number(options.port));
    state_->curl = curl_easy_init();
    if (!state_->curl) return Status::io("FTP client cannot be initialised");
    CURL* c = state_->curl;
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(c, CURLOPT_IPRESOLVE, long(CURL_IPRESOLVE_V4));
    curl_easy_setopt(c, CURLOPT_USERNAME, options.user.toUtf8().constData());
    curl_easy_setopt(c, CURLOPT_PASSWORD, options.password.toUtf8().constData());
    curl_easy_setopt(c, CURLOPT_FTP_USE_EPSV, 0L);
    curl_easy_setopt(c, CURLOPT_FTP_USE_EPRT, 0L);
    // "-": the address the control connection uses, so PORT names the right interface.
    curl_easy_setopt(c, CURLOPT_FTPPORT, options.passive ? nullptr : "-");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, state_->errorBuffer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &onData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, state_.get());
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, state_.get());
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    // Below one byte a second for the stall time counts as stalled.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                     long(std::max<long>(1, long(options.stallTimeout.count() / 1000))));
    Status logIn = perform(QString(), true, true);
    state_->connected = logIn.isOk();
    if (!state_->connected) disconnect();
    return logIn;
}

QString FtpClient::url(const QString& path, bool directory) const {
    QString u = "ftp://" + options_.host + ":" + QString::number(options_.port) + "/";
    QStringList parts;
    // A leading '/' starts at the server's root rather than the login folder.
    if (path.startsWith('/')) parts << "%2F";
    // Each segment is escaped by itself, so the slashes between them stay separators while a name
    // like "a#1" becomes "a%231" instead of cutting the URL short.
    for (const QString& segment : path.split('/', Qt::SkipEmptyParts)) {
        const QByteArray raw = segment.toUtf8();
        char* escaped = curl_easy_escape(state_->curl, raw.constData(), int(raw.size()));
        parts << QString::fromLatin1(escaped ? escaped : "");
        curl_free(escaped);
    }
    u += parts.join('/');
    // The closing slash tells libcurl the path is a folder: "/upd/new" on port 21 ends as
    // ":21/%2F/upd/new/". With an empty path the URL already ends in one.
    if (directory && !parts.isEmpty()) u += '/';
    return u;
}

Status FtpClient::perform(const QString& path, bool directory, bool noBody) {
    CURL* c = state_->curl;
    if (!c) return Status::io("not connected to the FTP server");
    auto connectTimeout = options_.connectTimeout;
    auto responseTimeout = options_.responseTimeout;
    long total = 0;  // no limit on the whole call
    if (options_.deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            *options_.deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Status::io("FTP time-out");
        connectTimeout = std::min(connectTimeout, left);
        responseTimeout = std::min(responseTimeout, left);
        total = millis(left);
    }
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, millis(connectTimeout));
    curl_easy_setopt(c, CURLOPT_ACCEPTTIMEOUT_MS, millis(connectTimeout));
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                     long(std::max<long>(1, long((responseTimeout.count() + 999) / 1000))));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, total);
    curl_easy_setopt(c, CURLOPT_URL, url(path, directory).toUtf8().constData());
    curl_easy_setopt(c, CURLOPT_NOBODY, noBody ? 1L : 0L);
    state_->errorBuffer[0] = '\0';
    state_->writeFailed = false;
    state_->tooLarge = false;
    state_->received = 0;
    state_->keepWaiting = &options_.keepWaiting;
    const CURLcode rc = curl_easy_perform(c);
    state_->keepWaiting = nullptr;
    if (rc == CURLE_OK) return {};
    if (state_->tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
        return Status::refused(path + ": larger than " + QString::number(state_->limit) + " bytes, not fetched");
    if (state_->writeFailed && state_->file)
        return Status::io(state_->file->fileName() + ": " + state_->file->errorString());
    if (rc == CURLE_ABORTED_BY_CALLBACK) return Status::io("FTP call abandoned");
    return Status::io(QString::fromUtf8(state_->errorBuffer[0] ? state_->errorBuffer : curl_easy_strerror(rc)));
}

Status FtpClient::changeDir(const QString& dir) { return perform(dir, true, true); }

Result<QStringList> FtpClient::list(const QString& dir) {
    if (!state_->curl) return perform(dir, true, false);
    state_->body.clear();
    curl_easy_setopt(state_->curl, CURLOPT_DIRLISTONLY, 1L);
    curl_easy_setopt(state_->curl, CURLOPT_TRANSFERTEXT, 1L);
    state_->limit = options_.maxDownloadBytes > 0 ? options_.maxDownloadBytes : -1;
    const Status listed = perform(dir, true, false);
    state_->limit = -1;
    curl_easy_setopt(state_->curl, CURLOPT_DIRLISTONLY, 0L);
    QStringList names;
    for (const QByteArray& line : state_->body.split('\n')) {
        const QByteArray name = line.endsWith('\r') ? line.chopped(1) : line;
        if (!name.isEmpty()) names << QString::fromUtf8(name);
    }
    state_->body.clear();
    if (!listed) return listed;
    return names;
}

Status FtpClient::download(const QString& remotePath, const QString& localPath, TransferMode mode, qint64 maxBytes) {
    if (!state_->curl) return perform(remotePath, false, false);
    QSaveFile file(localPath);
    if (!file.open(QIODevice::WriteOnly)) return Status::io(localPath + ": " + file.errorString());
    qint64 limit = options_.maxDownloadBytes > 0 ? options_.maxDownloadBytes : -1;
    if (maxBytes >= 0 && (limit < 0 || maxBytes < limit)) limit = maxBytes;
    curl_easy_setopt(state_->curl, CURLOPT_TRANSFERTEXT, mode == TransferMode::Text ? 1L : 0L);
    // A size the server announces is checked before the transfer begins as well (0 is no
    // limit to curl).
    curl_easy_setopt(state_->curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limit > 0 ? limit : 0));
    state_->file = &file;
    state_->limit = limit;
    Status fetched = perform(remotePath, false, false);
    state_->file = nullptr;
    state_->limit = -1;
    curl_easy_setopt(state_->curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(0));
    if (!fetched) {
        file.cancelWriting();
        return fetched;
    }
    if (!file.commit()) return Status::io(localPath + ": " + file.errorString());
    return {};
}

}  // namespace zldr::update
