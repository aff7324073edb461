/*
 * Creates the update key pair, signs files and checks them against the ".sig" beside them. Signing
 * and verifying share hashFile, so both feed the same domain text, name and bytes to libsodium in
 * the same order; any change there must suit both sides. Keys and signatures are read through
 * readBase64File, and its callers check the decoded length before libsodium uses the bytes.
 */
#include "update/signature.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sodium.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zldr::update {

namespace {

// Part of every signed message, which keeps these signatures apart from other uses of the same
// key. Changing the text invalidates the signatures already made.
const QByteArray kDomain = "zldr-update-signature-1\n";

bool sodiumReady(QString* error) {
    // sodium_init returns 0 the first time, 1 when it has already run and -1 on failure, so
    // repeated calls are fine.
    if (sodium_init() >= 0) return true;
    *error = "libsodium cannot be initialised";
    return false;
}

// Ed25519ph over the domain text, the name and the bytes, read a piece at a time.
QString hashFile(crypto_sign_state* state, const QString& file, const QString& name) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return file + ": " + f.errorString();
    crypto_sign_init(state);
    // The line break separates name from content: name "ab" with content "c" hashes differently
    // from name "a" with content "bc".
    const QByteArray head = kDomain + name.toUtf8() + '\n';
    crypto_sign_update(state, reinterpret_cast<const unsigned char*>(head.constData()), head.size());
    // Pieces of 65536 bytes keep memory use constant. A file of 150000 bytes goes in as 65536,
    // 65536 and 18928 when each read fills the buffer; the split does not affect the hash.
    QByteArray chunk(1 << 16, '\0');
    for (;;) {
        const qint64 n = f.read(chunk.data(), chunk.size());
        if (n < 0) return file + ": " + f.errorString();
        if (n == 0) break;
        crypto_sign_update(state, reinterpret_cast<const unsigned char*>(chunk.constData()), n);
    }
    return {};
}

QByteArray readBase64File(const QString& file, QString* error) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = file + ": " + f.errorString();
        return {};
    }
    // fromBase64 skips characters it does not know instead of failing, so a damaged file shows up
    // only as a wrong length in the caller's check.
    return QByteArray::fromBase64(f.readAll().trimmed());
}

// O_EXCL with mode 0600: a key is never overwritten and never readable by others.
QString writeNewFile(const QString& path, const QByteArray& text, int mode) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return path + ": " + QString::fromLocal8Bit(strerror(errno));
    // A short write counts as a failure, and success also needs fsync, so a key reported as
    // written has been flushed to disk.
    const bool ok = ::write(fd, text.constData(), text.size()) == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    return ok ? QString() : path + ": cannot be written";
}

}  // namespace

QString GenerateUpdateKeys(const QString& dir, QString* error) {
    if (!sodiumReady(error)) return {};
    QDir().mkpath(dir);
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    const QByteArray secret = QByteArray(reinterpret_cast<char*>(sk), sizeof sk).toBase64() + '\n';
    // A plain memset could be optimised away here, because the array is not read again.
    sodium_memzero(sk, sizeof sk);
    const QByteArray pub = QByteArray(reinterpret_cast<char*>(pk), sizeof pk).toBase64();
    const QString base = QDir(dir).absolutePath() + "/";
    // The secret key goes first: if update.key already exists, this stops before update.pub is
    // touched and the existing pair stays matched.
    if (QString e = writeNewFile(base + "update.key", secret, 0600); !e.isEmpty()) {
        *error = e;
        return {};
    }
    if (QString e = writeNewFile(base + "update.pub", pub + '\n', 0644); !e.isEmpty()) {
        *error = e;
        return {};
    }
    return QString::fromLatin1(pub);
}

QString SignUpdateFile(const QString& file, const QString& keyFile) {
    QString error;
    if (!sodiumReady(&error)) return error;
    QByteArray sk = readBase64File(keyFile, &error);
    if (!error.isEmpty()) return error;
    if (sk.size() != crypto_sign_SECRETKEYBYTES) return keyFile + ": not a secret update key";
    crypto_sign_state state;
    // The file's own name is signed with it, so a file must already carry its published name when
    // it is signed.
    error = hashFile(&state, file, QFileInfo(file).fileName());
    unsigned char sig[crypto_sign_BYTES];
    if (error.isEmpty())
        crypto_sign_final_create(&state, sig, nullptr, reinterpret_cast<const unsigned char*>(sk.constData()));
    // Runs before the error return, so the decoded key is wiped whether or not hashing succeeded.
    sodium_memzero(sk.data(), sk.size());
    if (!error.isEmpty()) return error;
    QSaveFile out(file + ".sig");
    if (!out.open(QIODevice::WriteOnly)) return out.fileName() + ": " + out.errorString();
    out.write(QByteArray(reinterpret_cast<char*>(sig), sizeof sig).toBase64() + '\n');
    if (!out.commit()) return out.fileName() + ": " + out.errorString();
    return {};
}

QString VerifyUpdateFile(const QString& file, const QString& publicKeyText, const QString& publishedName) {
    QString error;
    if (!sodiumReady(&error)) return error;
    const QByteArray pk = QByteArray::fromBase64(publicKeyText.trimmed().toLatin1());
    if (publicKeyText.trimmed().isEmpty()) return "no public key (setting UpdatePublicKey of [updateFTP])";
    // libsodium takes the key as a bare pointer and reads a fixed number of bytes, so a shorter
    // one must be stopped here. The signature's length is checked below for the same reason.
    if (pk.size() != crypto_sign_PUBLICKEYBYTES) return "setting UpdatePublicKey is not a public update key";
    if (!QFileInfo::exists(file + ".sig")) return file + ".sig: no signature";
    const QByteArray sig = readBase64File(file + ".sig", &error);
    if (!error.isEmpty()) return error;
    if (sig.size() != crypto_sign_BYTES) return file + ".sig: not a signature";
    crypto_sign_state state;
    error = hashFile(&state, file, publishedName.isEmpty() ? QFileInfo(file).fileName() : publishedName);
    if (!error.isEmpty()) return error;
    if (crypto_sign_final_verify(&state, reinterpret_cast<const unsigned char*>(sig.constData()),
                                 reinterpret_cast<const unsigned char*>(pk.constData())) != 0)
        return file + ": the signature does not match (not signed with the update key, or changed since)";
    return {};
}

}  // namespace zldr::update
