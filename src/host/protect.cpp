/*
 * Encrypts secrets for storage with libsodium's secretbox and opens them again, using a key kept
 * in a file on this machine. Protecting and opening both fetch the key through loggedMachineKey,
 * which reads the file anew each time and creates it when it does not exist. g_keyMutex covers the
 * key path, the file access and the record of logged refusals, while log lines are sent only after
 * it is released. The Result functions do the work; ProtectSecret and UnprotectSecret wrap them
 * for callers that want a plain string.
 */
#include "host/protect.h"

#include "base/thread_annotations.h"
#include "host/notices.h"
#include "host/paths.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zldr {

namespace {

const QString kPrefix = QStringLiteral("ZPROT1:");

// Modes of a usable key: the owner reads and writes, the group may read.
constexpr mode_t kForbiddenModeBits = S_IWGRP | S_IRWXO;

Mutex g_keyMutex;
// Empty means the default file under the program folder.
QString g_keyFile GUARDED_BY(g_keyMutex);
// Refusals already in the log, as path + mode, so a window that saves on every keystroke
// does not repeat the line.
QSet<QString> g_refusalsLogged GUARDED_BY(g_keyMutex);

QString keyPath() REQUIRES(g_keyMutex) {
    return g_keyFile.isEmpty() ? ProgramFolder() + "INI/machine.key" : g_keyFile;
}

// Keeps the permission bits without the file type: 0100640 becomes "0640".
QString modeText(mode_t mode) { return QString::number(mode & 07777, 8).rightJustified(4, '0'); }

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

struct KeyRead {
    Result<QByteArray> key;
    QString logLine;  // a refusal to log, outside the lock
};

// Checks the open descriptor rather than the path, so the file whose mode is examined is the one
// the key is read from. The caller closes fd, whichever return is taken.
Result<QByteArray> readOpenKey(int fd, const QString& path, QString* logLine) REQUIRES(g_keyMutex) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Status::io(path + ": " + errnoText());
    if (!S_ISREG(st.st_mode)) return Status::refused("machine key " + path + " is not a regular file");
    if (st.st_mode & kForbiddenModeBits) {
        const QString mode = modeText(st.st_mode);
        // The refusal is remembered only when a sink exists to take the line; otherwise one met
        // before the sink is installed would never be logged. A changed mode makes a new entry and
        // so a new line.
        if (!g_refusalsLogged.contains(path + " " + mode) && LogWindowExists()) {
            g_refusalsLogged.insert(path + " " + mode);
            *logLine = QStringLiteral("Ключ защиты паролей %1 доступен другим пользователям (права %2) и не "
                                      "используется: сохранённые пароли не расшифрованы и не сохранены. "
                                      "Оставьте доступ владельцу (chmod 600 %1) или чтение группе (chmod 640 %1) "
                                      "и сохраните пароли заново")
                           .arg(path, mode);
        }
        return Status::refused("machine key " + path + " can be used by other users (mode " + mode +
                               "): refused; make it 0600 (or 0640 for a group the service account and the "
                               "desktop user share) and store the passwords again");
    }
    // One byte more than a key, so that a file that is too long shows: with 32-byte keys such a
    // file reads as 33 bytes and is refused, just like a short one.
    QByteArray key(crypto_secretbox_KEYBYTES + 1, '\0');
    const ssize_t n = ::read(fd, key.data(), key.size());
    if (n < 0) return Status::io(path + ": " + errnoText());
    if (n != crypto_secretbox_KEYBYTES) return Status::io("machine key file is damaged: " + path);
    key.resize(n);
    return key;
}

Result<QByteArray> readKey(const QString& path, QString* logLine) REQUIRES(g_keyMutex) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Status::io(path + ": " + errnoText());
    Result<QByteArray> key = readOpenKey(fd, path, logLine);
    ::close(fd);
    return key;
}

// Reads the key, creating it on first use. The file is written with O_EXCL and mode 0600
// so two processes starting at once cannot end up with different keys.
KeyRead machineKey() EXCLUDES(g_keyMutex) {
    MutexLock lock(g_keyMutex);
    KeyRead out{Status::io("libsodium cannot be initialised"), {}};
    // sodium_init gives 1 when the library is already initialised, so only a negative result is a
    // failure.
    if (sodium_init() < 0) return out;
    const QString path = keyPath();
    const QByteArray native = QFile::encodeName(path);
    if (::access(native.constData(), F_OK) == 0) {
        out.key = readKey(path, &out.logLine);
        return out;
    }
    // The result is not looked at: if the folder cannot be made, the open below fails and its
    // error is returned.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QByteArray key(crypto_secretbox_KEYBYTES, '\0');
    crypto_secretbox_keygen(reinterpret_cast<unsigned char*>(key.data()));
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Another process won the race: use its key.
        out.key = errno == EEXIST ? readKey(path, &out.logLine)
                                  : Result<QByteArray>(Status::io("machine key file cannot be created: " + path +
                                                                  ": " + errnoText()));
        return out;
    }
    // A short write or a failed fsync yields an error instead of the key, since secrets encrypted
    // with a key that is not on disk could not be opened later.
    const bool written = ::write(fd, key.constData(), key.size()) == key.size() && ::fsync(fd) == 0;
    ::close(fd);
    out.key = written ? Result<QByteArray>(key) : Result<QByteArray>(Status::io("machine key file cannot be written: " + path));
    return out;
}

// Logs after machineKey has released g_keyMutex. LogNotice can wait for the sink's thread, and if
// that thread were itself waiting for the mutex, neither would go on.
Result<QByteArray> loggedMachineKey() {
    KeyRead read = machineKey();
    if (!read.logLine.isEmpty()) LogNotice(read.logLine);
    return std::move(read.key);
}

}  // namespace

// Takes effect at the next use of a key, as none is cached. Values protected under the previous
// file's key do not open with a different one.
void SetMachineKeyFile(const QString& path) {
    MutexLock lock(g_keyMutex);
    g_keyFile = path;
}

QString MachineKeyFile() {
    MutexLock lock(g_keyMutex);
    return keyPath();
}

bool IsProtected(const QString& stored) { return stored.startsWith(kPrefix); }

// The stored text is the prefix and the base64 of nonce, MAC and ciphertext in that order. A
// 5-byte secret gives 24 + 16 + 5 = 45 bytes, thus 60 characters after the prefix. The nonce is
// random for each call, so protecting the same text twice gives different results. Text that
// already has the prefix is encrypted once more, not recognised.
Result<QString> ProtectedForm(const QString& plain) {
    const Result<QByteArray> key = loggedMachineKey();
    if (!key) return key.status();
    const QByteArray message = plain.toUtf8();
    QByteArray out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + message.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(out.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(message.constData()),
                          message.size(), nonce,
                          reinterpret_cast<const unsigned char*>(key->constData()));
    return kPrefix + QString::fromLatin1(out.toBase64());
}

Result<QString> OpenStoredSecret(const QString& stored) {
    // A value without the prefix comes back unchanged, and the key file is not touched.
    if (!IsProtected(stored)) return stored;
    const QByteArray box = QByteArray::fromBase64(stored.mid(kPrefix.size()).toLatin1());
    const int overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    // A size equal to the overhead is valid: it is an empty secret.
    if (box.size() < overhead) return Status::io("the protected value is damaged");
    const Result<QByteArray> key = loggedMachineKey();
    if (!key) return key.status();
    QByteArray plain(box.size() - overhead, '\0');
    const auto* nonce = reinterpret_cast<const unsigned char*>(box.constData());
    // The length passed counts the MAC with the ciphertext. The MAC is verified before anything is
    // decrypted, so a wrong key or an altered value ends here as an error, not as garbled text.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                   nonce + crypto_secretbox_NONCEBYTES,
                                   box.size() - crypto_secretbox_NONCEBYTES, nonce,
                                   reinterpret_cast<const unsigned char*>(key->constData())) != 0)
        return Status::io("the protected value does not open with the machine key " + MachineKeyFile() +
                          " (protected on another machine, or damaged)");
    return QString::fromUtf8(plain);
}

QString ProtectSecret(const QString& plain) {
    Result<QString> stored = ProtectedForm(plain);
    if (!stored) stored.status().raise();
    return std::move(stored).value();
}

// With a null ok, a failure cannot be told from an empty secret: both give an empty string.
QString UnprotectSecret(const QString& stored, bool* ok) {
    Result<QString> secret = OpenStoredSecret(stored);
    if (ok) *ok = secret.isOk();
    return secret.valueOr(QString());
}

}  // namespace zldr
