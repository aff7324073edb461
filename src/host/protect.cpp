/*
 * Turns secrets into prefixed text for storage and back, using libsodium's authenticated
 * secret-key encryption. Both directions get the key from machineKey(), which reads the file anew
 * on each call and creates it when missing. Text without the prefix passes through
 * UnprotectSecret() unchanged, so plain and protected values can stand side by side.
 */
#include "host/protect.h"

#include "host/paths.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>

namespace zldr {

namespace {

const QString kPrefix = QStringLiteral("ZPROT1:");
std::mutex g_keyMutex;
QString g_keyFile;

QString keyPath() { return g_keyFile.isEmpty() ? ProgramFolder() + "INI/machine.key" : g_keyFile; }

// Reads the key, creating it on first use. The file is written with O_EXCL and mode 0600
// so two processes starting at once cannot end up with different keys.
QByteArray machineKey() {
    // Held across the check and the creation, so two threads cannot both find the file missing.
    std::lock_guard lock(g_keyMutex);
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
    const QString path = keyPath();
    QByteArray key;
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) key = f.readAll();
    if (key.size() == crypto_secretbox_KEYBYTES) return key;
    // A file that exists but gives no key of the right length is never replaced: a new key would
    // leave every value sealed under the old one unopenable.
    if (f.exists())
        throw std::runtime_error("machine key file is damaged: " + path.toStdString());

    QDir().mkpath(QFileInfo(path).absolutePath());
    key.resize(crypto_secretbox_KEYBYTES);
    crypto_secretbox_keygen(reinterpret_cast<unsigned char*>(key.data()));
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        // Another process won the race: use its key.
        QFile again(path);
        if (again.open(QIODevice::ReadOnly)) key = again.readAll();
        if (key.size() == crypto_secretbox_KEYBYTES) return key;
        throw std::runtime_error("machine key file cannot be created: " + path.toStdString());
    }
    const bool written = ::write(fd, key.constData(), key.size()) == key.size();
    ::fsync(fd);
    ::close(fd);
    if (!written) throw std::runtime_error("machine key file cannot be written: " + path.toStdString());
    return key;
}

}  // namespace

void SetMachineKeyFile(const QString& path) {
    std::lock_guard lock(g_keyMutex);
    g_keyFile = path;
}

QString MachineKeyFile() { return keyPath(); }

bool IsProtected(const QString& stored) { return stored.startsWith(kPrefix); }

QString ProtectSecret(const QString& plain) {
    const QByteArray key = machineKey();
    const QByteArray message = plain.toUtf8();
    // Layout is nonce (24 bytes), MAC (16), then ciphertext as long as the message: 10 bytes of
    // text make 50 bytes, or 68 base64 characters after the prefix.
    QByteArray out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + message.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(out.data());
    // A nonce must not repeat under one key, so each call draws a new one; the same secret
    // therefore gives different text each time.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(message.constData()),
                          message.size(), nonce,
                          reinterpret_cast<const unsigned char*>(key.constData()));
    return kPrefix + QString::fromLatin1(out.toBase64());
}

QString UnprotectSecret(const QString& stored, bool* ok) {
    if (ok) *ok = true;
    if (!IsProtected(stored)) return stored;
    const QByteArray box = QByteArray::fromBase64(stored.mid(kPrefix.size()).toLatin1());
    const int overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    try {
        // A shorter box cannot hold nonce and MAC, and the sizes below would go negative. Exactly
        // 40 bytes is an empty secret.
        if (box.size() >= overhead) {
            const QByteArray key = machineKey();
            QByteArray plain(box.size() - overhead, '\0');
            const auto* nonce = reinterpret_cast<const unsigned char*>(box.constData());
            if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                           nonce + crypto_secretbox_NONCEBYTES,
                                           box.size() - crypto_secretbox_NONCEBYTES, nonce,
                                           reinterpret_cast<const unsigned char*>(key.constData())) == 0)
                return QString::fromUtf8(plain);
        }
    } catch (const std::exception&) {
    }
    // A short box, a failed MAC check and an unusable key all end here. An empty secret also opens
    // to empty text, so only ok tells the two apart.
    if (ok) *ok = false;
    return {};
}

}  // namespace zldr
