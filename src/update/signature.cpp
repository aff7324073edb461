/*
 * Creates the update key pair, signs a release manifest and checks it again, so that one signature
 * vouches for every file the manifest hashes. On the publisher's side SignRelease turns
 * project.file into manifest text and passes those bytes to SignManifestBytes. On the receiving
 * side VerifyManifest checks the signature and only then parses, and VerifyFileAgainstManifest
 * goes on to compare one file's size and hash. Signing and verifying both build their input with
 * signedMessage, so the two sides have to agree on it byte for byte.
 */
#include "update/signature.h"

#include "update/durable_file.h"
#include "update/update_check.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zldr::update {

namespace {

// Put in front of the manifest before signing, so a signature made with the same key over some
// other kind of text does not pass as a manifest signature. Changing one byte here makes every
// existing signature fail.
const QByteArray kDomain = "zldr-update-manifest-signature-1\n";
constexpr qint64 kMaxKeyFile = 4096;

// sodium_init returns 0 the first time, 1 when already initialised and -1 on failure, so repeated
// calls succeed.
Status sodiumReady() {
    if (sodium_init() >= 0) return {};
    return Status::io("libsodium cannot be initialised");
}

Result<QByteArray> readSmallFile(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return Status::io(file + ": " + f.errorString());
    if (f.size() > kMaxKeyFile) return Status::refused(file + ": too large for a key");
    return f.readAll();
}

// O_EXCL: a key is never overwritten.
Status writeNewFile(const QString& path, const QByteArray& text, int mode) {
    const QByteArray native = QFile::encodeName(path);
    // The mode is set as the file is created, so the secret key never exists with wider rights,
    // not even briefly; the umask can only narrow it.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return Status::io(path + ": " + QString::fromLocal8Bit(std::strerror(errno)));
    const bool ok = ::write(fd, text.constData(), text.size()) == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    return ok ? Status() : Status::io(path + ": cannot be written");
}

QByteArray signedMessage(const QByteArray& manifest) { return kDomain + manifest; }

}  // namespace

Result<QString> GenerateUpdateKeys(const QString& dir) {
    if (Status s = sodiumReady(); !s) return s;
    QDir().mkpath(dir);
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    QByteArray secret = QByteArray(reinterpret_cast<char*>(sk), sizeof sk).toBase64() + '\n';
    sodium_memzero(sk, sizeof sk);
    const QByteArray pub = QByteArray(reinterpret_cast<char*>(pk), sizeof pk).toBase64();
    const QString base = QDir(dir).absolutePath() + "/";
    // The secret key goes first: if update.key already exists, the function returns before it
    // touches update.pub, and the existing pair stays together.
    Status written = writeNewFile(base + "update.key", secret, 0600);
    // Wiped before the result is looked at, so the failure path clears the text too.
    sodium_memzero(secret.data(), secret.size());
    if (!written) return written;
    if (Status s = writeNewFile(base + "update.pub", pub + '\n', 0644); !s) return s;
    return QString::fromLatin1(pub);
}

Result<QByteArray> SignManifestBytes(const QByteArray& manifest, const QString& keyFile) {
    if (Status s = sodiumReady(); !s) return s;
    Result<QByteArray> text = readSmallFile(keyFile);
    if (!text) return text.status();
    // fromBase64 skips invalid characters instead of failing, so the length check below is what
    // catches a wrong file. For example, update.pub given by mistake decodes to 32 bytes, not the
    // 64 of a secret key.
    QByteArray sk = QByteArray::fromBase64(text->trimmed());
    sodium_memzero(text->data(), text->size());
    if (sk.size() != crypto_sign_SECRETKEYBYTES) return Status::refused(keyFile + ": not a secret update key");
    const QByteArray message = signedMessage(manifest);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.constData()),
                         size_t(message.size()), reinterpret_cast<const unsigned char*>(sk.constData()));
    sodium_memzero(sk.data(), sk.size());
    // 64 signature bytes become 88 base64 characters, 89 bytes with the line break.
    return QByteArray(reinterpret_cast<char*>(sig), sizeof sig).toBase64() + '\n';
}

Result<Manifest> VerifyManifest(const QByteArray& manifest, const QByteArray& signatureText,
                                const QString& publicKeyText) {
    if (Status s = sodiumReady(); !s) return s;
    if (publicKeyText.trimmed().isEmpty()) return Status::refused("no public key (setting UpdatePublicKey of [updateFTP])");
    const QByteArray pk = QByteArray::fromBase64(publicKeyText.trimmed().toLatin1());
    // libsodium reads fixed lengths from the raw pointers, 32 bytes for the key and 64 for the
    // signature. Without the two size checks a shorter text would be read past its end.
    if (pk.size() != crypto_sign_PUBLICKEYBYTES) return Status::refused("setting UpdatePublicKey is not a public update key");
    const QByteArray sig = QByteArray::fromBase64(signatureText.trimmed());
    if (sig.size() != crypto_sign_BYTES) return Status::refused("project.manifest.sig: not a signature");
    const QByteArray message = signedMessage(manifest);
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.constData()),
                                    reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size()),
                                    reinterpret_cast<const unsigned char*>(pk.constData())) != 0)
        return Status::refused("the manifest's signature does not match (not signed with the update key, or changed since)");
    return ParseManifest(manifest);
}

// A bad version, a bad name, a missing file or an unusable key returns before the first write, so
// a refused release leaves the folder as it was.
Result<Manifest> SignRelease(const QString& dir, const QString& version, const QString& keyFile) {
    const QString base = QDir(dir).absolutePath() + "/";
    // Latin-1 and UTF-8 bytes are equal only for pure ASCII, so this last test refuses any other
    // character; an accented letter, for instance, is one byte in the first and two in the second.
    if (version != version.trimmed() || !ParseDottedVersion(version.toLatin1()) || version.toLatin1() != version.toUtf8())
        return Status::refused("the version \"" + version + "\" is not a dotted number such as 2.0.1");
    QFile list(base + "project.file");
    if (!list.open(QIODevice::ReadOnly)) return Status::io(list.fileName() + ": " + list.errorString());
    Manifest m;
    m.version = version;
    for (const QString& name : TextLines(list.readAll())) {
        if (name.isEmpty()) continue;
        if (!UpdateFileName(name)) return Status::refused("project.file: \"" + name + "\" is not a file an update may install");
        if (m.find(name)) return Status::refused("project.file: \"" + name + "\" is listed twice");
        const QFileInfo info(base + name);
        if (!info.isFile()) return Status::io(base + name + ": no such file");
        Result<QByteArray> hash = FileSha256(base + name);
        if (!hash) return hash.status();
        m.files << ManifestEntry{name, info.size(), *hash};
    }
    if (m.files.isEmpty()) return Status::refused("project.file lists no file");
    const QByteArray text = RenderManifest(m);
    Result<QByteArray> sig = SignManifestBytes(text, keyFile);
    if (!sig) return sig.status();
    // The same bytes that were signed are written; the signature would not cover a text rendered
    // differently. The .ver files follow last, because the startup check finds an update through
    // them: they announce the version only once manifest and signature are in place.
    if (Status s = WriteDurably(base + kManifestFileName, text); !s) return s;
    if (Status s = WriteDurably(base + kManifestSignatureFileName, *sig); !s) return s;
    if (!QDir().mkpath(base + "ProjectVersion")) return Status::io(base + "ProjectVersion: cannot be created");
    for (const ManifestEntry& e : m.files)
        if (Status s = WriteDurably(base + "ProjectVersion/" + e.name + ".ver", version.toLatin1() + "\n"); !s) return s;
    return m;
}

Result<QString> VerifyFileAgainstManifest(const QString& file, const QString& name, const QString& folder,
                                          const QString& publicKeyText) {
    const QString base = QDir(folder).absolutePath() + "/";
    QFile manifest(base + kManifestFileName), sig(base + kManifestSignatureFileName);
    if (!manifest.open(QIODevice::ReadOnly)) return Status::refused(manifest.fileName() + ": no signed manifest");
    if (!sig.open(QIODevice::ReadOnly)) return Status::refused(sig.fileName() + ": no signature");
    // The signature is read up to the key file limit; its 89 bytes fit easily, and a longer file
    // is cut there.
    const Result<Manifest> m = VerifyManifest(manifest.readAll(), sig.read(kMaxKeyFile), publicKeyText);
    if (!m) return m.status();
    const ManifestEntry* entry = m->find(name);
    if (!entry) return Status::refused(name + ": not in the signed manifest");
    const QFileInfo info(file);
    if (!info.isFile()) return Status::io(file + ": no such file");
    const Result<QByteArray> hash = FileSha256(file);
    if (!hash) return hash.status();
    if (info.size() != entry->size || *hash != entry->sha256)
        return Status::refused(file + ": its bytes are not those the manifest signs (changed, or another version)");
    return m->version;
}

}  // namespace zldr::update
