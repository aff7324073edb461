#include "update/durable_file.h"

#include <QFile>
#include <QFileInfo>

#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zldr::update {

namespace {

QByteArray native(const QString& path) { return QFile::encodeName(path); }

Status ioError(const QString& what) { return Status::io(what + ": " + QString::fromLocal8Bit(std::strerror(errno))); }

QString folderOf(const QString& path) { return QFileInfo(path).absolutePath(); }

bool writeAll(int fd, const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= n;
    }
    return true;
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

}  // namespace

Status SyncFolder(const QString& folder) {
    Fd fd(::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.ok()) return ioError(folder);
    if (::fsync(fd.get()) != 0) return ioError(folder);
    return {};
}

Status CopyDurably(const QString& from, const QString& to, mode_t mode, QByteArray* sha256) {
    if (sodium_init() < 0) return Status::io("libsodium cannot be initialised");
    Fd in(::open(native(from).constData(), O_RDONLY | O_CLOEXEC));
    if (!in.ok()) return ioError(from);
    ::unlink(native(to).constData());
    Fd out(::open(native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.ok()) return ioError(to);
    crypto_hash_sha256_state hash;
    crypto_hash_sha256_init(&hash);
    QByteArray chunk(1 << 16, '\0');
    for (;;) {
        const ssize_t n = ::read(in.get(), chunk.data(), size_t(chunk.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const Status e = ioError(from);
            ::unlink(native(to).constData());
            return e;
        }
        if (n == 0) break;
        crypto_hash_sha256_update(&hash, reinterpret_cast<const unsigned char*>(chunk.constData()), size_t(n));
        if (!writeAll(out.get(), chunk.constData(), n)) {
            const Status e = ioError(to);
            ::unlink(native(to).constData());
            return e;
        }
    }
    // The mode after the bytes: a file made executable is never seen half-written.
    if (::fchmod(out.get(), mode) != 0 || ::fsync(out.get()) != 0 || ::close(out.release()) != 0) {
        const Status e = ioError(to);
        ::unlink(native(to).constData());
        return e;
    }
    if (sha256) {
        sha256->resize(crypto_hash_sha256_BYTES);
        crypto_hash_sha256_final(&hash, reinterpret_cast<unsigned char*>(sha256->data()));
    }
    return {};
}

Status WriteDurably(const QString& path, const QByteArray& bytes, mode_t mode) {
    const QString temp = folderOf(path) + "/." + QFileInfo(path).fileName() + ".tmp";
    {
        ::unlink(native(temp).constData());
        Fd out(::open(native(temp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!out.ok()) return ioError(temp);
        if (!writeAll(out.get(), bytes.constData(), bytes.size()) || ::fchmod(out.get(), mode) != 0 ||
            ::fsync(out.get()) != 0 || ::close(out.release()) != 0) {
            const Status e = ioError(temp);
            ::unlink(native(temp).constData());
            return e;
        }
    }
    if (Status renamed = RenameDurably(temp, path); !renamed) {
        ::unlink(native(temp).constData());
        return renamed;
    }
    return {};
}

Status RenameDurably(const QString& from, const QString& to) {
    if (::rename(native(from).constData(), native(to).constData()) != 0) return ioError(from + " -> " + to);
    return SyncFolder(folderOf(to));
}

Status RemoveDurably(const QString& path) {
    if (::unlink(native(path).constData()) != 0) {
        if (errno == ENOENT) return {};
        return ioError(path);
    }
    return SyncFolder(folderOf(path));
}

Result<QByteArray> FileSha256(const QString& path) {
    Fd in(::open(native(path).constData(), O_RDONLY | O_CLOEXEC));
    if (!in.ok()) return ioError(path);
    if (sodium_init() < 0) return Status::io("libsodium cannot be initialised");
    crypto_hash_sha256_state hash;
    crypto_hash_sha256_init(&hash);
    QByteArray chunk(1 << 16, '\0');
    for (;;) {
        const ssize_t n = ::read(in.get(), chunk.data(), size_t(chunk.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ioError(path);
        if (n == 0) break;
        crypto_hash_sha256_update(&hash, reinterpret_cast<const unsigned char*>(chunk.constData()), size_t(n));
    }
    QByteArray digest(crypto_hash_sha256_BYTES, '\0');
    crypto_hash_sha256_final(&hash, reinterpret_cast<unsigned char*>(digest.data()));
    return digest;
}

mode_t FileMode(const QString& path, const QString& fallback) {
    struct stat st {};
    if (::stat(native(path).constData(), &st) == 0) return st.st_mode & 07777;
    if (!fallback.isEmpty() && ::stat(native(fallback).constData(), &st) == 0) return st.st_mode & 07777;
    return 0644;
}

}  // namespace zldr::update
