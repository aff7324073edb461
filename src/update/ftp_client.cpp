/*
 * Wraps one libcurl easy handle so that entering a folder, listing it and fetching a file share
 * one logged-in FTP connection. connect() checks the host and port, creates the handle, sets its
 * lasting options and logs in; the other calls need it to have succeeded first. They set what
 * differs for their transfer and go through perform(), which applies time limits and URL and
 * blocks until libcurl is done. Meanwhile the callbacks use the shared state to route received
 * bytes to memory or a file.
 */
#include "update/ftp_client.h"

#include <QSaveFile>

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

namespace zldr::update {

// libcurl keeps raw pointers to this state and to its error buffer, so it must stay at one address
// and outlive the handle.
struct FtpClientState {
    CURL* curl = nullptr;
    bool connected = false;
    QByteArray body;       // a listing
    QSaveFile* file = nullptr;  // a download
    bool writeFailed = false;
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
    if (s->file) {
        if (s->file->write(data, n) != n) {
            s->writeFailed = true;
            // Any count other than the one delivered makes libcurl stop the transfer with an
            // error, which perform() then explains from the file.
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

bool FtpClient::connect(const FtpOptions& options) {
    // Dropping the old connection first means a rejected host or port leaves the client
    // disconnected, not still attached to the previous server.
    disconnect();
    options_ = options;
    error_.clear();
    if (!plainHost(options.host)) {
        error_ = "FTP server name is not valid: \"" + options.host + "\"";
        return false;
    }
    if (options.port <= 0 || options.port > 65535) {
        error_ = "FTP port is not valid: " + QString::number(options.port);
        return false;
    }
    state_->curl = curl_easy_init();
    if (!state_->curl) {
        error_ = "FTP client cannot be initialised";
        return false;
    }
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
    // An empty path without a body logs in and transfers nothing, so wrong credentials show up
    // here. On failure disconnect() drops the handle but leaves the error text.
    state_->connected = perform(QString(), true, true);
    if (!state_->connected) disconnect();
    return state_->connected;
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

bool FtpClient::perform(const QString& path, bool directory, bool noBody) {
    CURL* c = state_->curl;
    if (!c) {
        error_ = "not connected to the FTP server";
        return false;
    }
    auto connectTimeout = options_.connectTimeout;
    auto responseTimeout = options_.responseTimeout;
    long total = 0;  // no limit on the whole call
    // The deadline is a fixed moment, so consecutive calls each get only what is left. With 2500
    // ms left, a 15000 ms connect limit shrinks to 2500 ms and the whole call is capped at 2500 ms
    // too.
    if (options_.deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            *options_.deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            error_ = "FTP time-out";
            return false;
        }
        connectTimeout = std::min(connectTimeout, left);
        responseTimeout = std::min(responseTimeout, left);
        total = millis(left);
    }
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, millis(connectTimeout));
    curl_easy_setopt(c, CURLOPT_ACCEPTTIMEOUT_MS, millis(connectTimeout));
    // This option takes whole seconds, so the limit is rounded up: 2500 ms gives 3.
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                     long(std::max<long>(1, long((responseTimeout.count() + 999) / 1000))));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, total);
    curl_easy_setopt(c, CURLOPT_URL, url(path, directory).toUtf8().constData());
    curl_easy_setopt(c, CURLOPT_NOBODY, noBody ? 1L : 0L);
    state_->errorBuffer[0] = '\0';
    state_->writeFailed = false;
    state_->keepWaiting = &options_.keepWaiting;
    const CURLcode rc = curl_easy_perform(c);
    state_->keepWaiting = nullptr;
    if (rc == CURLE_OK) return true;
    if (state_->writeFailed && state_->file) {
        error_ = state_->file->fileName() + ": " + state_->file->errorString();
    } else {
        error_ = QString::fromUtf8(state_->errorBuffer[0] ? state_->errorBuffer : curl_easy_strerror(rc));
        if (rc == CURLE_ABORTED_BY_CALLBACK) error_ = "FTP call abandoned";
    }
    return false;
}

bool FtpClient::changeDir(const QString& dir) {
    error_.clear();
    // Enters the folder without a transfer. No current folder is remembered: later paths again
    // start from the login folder or the root.
    return perform(dir, true, true);
}

bool FtpClient::list(const QString& dir, QStringList* names) {
    error_.clear();
    if (!state_->curl) return perform(dir, true, false);
    state_->body.clear();
    curl_easy_setopt(state_->curl, CURLOPT_DIRLISTONLY, 1L);
    curl_easy_setopt(state_->curl, CURLOPT_TRANSFERTEXT, 1L);
    const bool ok = perform(dir, true, false);
    curl_easy_setopt(state_->curl, CURLOPT_DIRLISTONLY, 0L);
    if (ok && names) {
        names->clear();
        for (const QByteArray& line : state_->body.split('\n')) {
            // Handles lines ending in CR LF or LF alone; the empty piece that the split leaves
            // after the last line is skipped.
            const QByteArray name = line.endsWith('\r') ? line.chopped(1) : line;
            if (!name.isEmpty()) *names << QString::fromUtf8(name);
        }
    }
    state_->body.clear();
    return ok;
}

bool FtpClient::download(const QString& remotePath, const QString& localPath, TransferMode mode) {
    error_.clear();
    if (!state_->curl) return perform(remotePath, false, false);
    // Data goes to a temporary file until commit() puts it in place of the target, so a failed
    // transfer leaves an existing file as it was.
    QSaveFile file(localPath);
    if (!file.open(QIODevice::WriteOnly)) {
        error_ = localPath + ": " + file.errorString();
        return false;
    }
    curl_easy_setopt(state_->curl, CURLOPT_TRANSFERTEXT, mode == TransferMode::Text ? 1L : 0L);
    // Switches onData() from the body to this local file; it must be cleared before the file goes
    // out of scope.
    state_->file = &file;
    const bool ok = perform(remotePath, false, false);
    state_->file = nullptr;
    if (!ok) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        error_ = localPath + ": " + file.errorString();
        return false;
    }
    return true;
}

}  // namespace zldr::update
