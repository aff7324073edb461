#include "update/ftp_settings.h"

#include "host/paths.h"
#include "host/protect.h"
#include "host/settings.h"

#include <QFile>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace zldr::update {

namespace {

const QString kSection = QStringLiteral("updateFTP");

QString read(const char* key, const QString& fallback = QString()) {
    return ReadSetting(FtpSettingsFile(), kSection, key, fallback);
}

Status write(const char* key, const QString& value) { return WriteSetting(FtpSettingsFile(), kSection, key, value); }

// The file holds a secret: for its owner only. Set before the write too, so the new file
// that replaces it is never readable by others.
Status ownerOnly() {
    const QByteArray path = QFile::encodeName(FtpSettingsFile());
    struct stat st {};
    if (::stat(path.constData(), &st) != 0 && errno == ENOENT) return {};
    if ((st.st_mode & 0777) == 0600) return {};
    if (::chmod(path.constData(), 0600) != 0)
        return Status::io(FtpSettingsFile() + ": mode 0600 cannot be set: " + QString::fromLocal8Bit(std::strerror(errno)));
    return {};
}

Status writeSecret(const char* key, const QString& plain) {
    const Result<QString> stored = ProtectedForm(plain);
    if (!stored) return stored.status().withContext(QStringLiteral("the FTP password cannot be protected: "));
    if (Status s = ownerOnly(); !s) return s;
    if (Status s = write(key, *stored); !s) return s;
    return ownerOnly();
}

int hexDigit(QChar c) {
    static const QString digits = QStringLiteral("0123456789ABCDEF");
    // Lower-case digits are not found and count as 0, so "6a" decodes to 6 * 16 + 0 = 96.
    const int d = digits.indexOf(c);
    return d < 0 ? 0 : d;
}

}  // namespace

QString EncodeHexText(const QString& text) {
    // One character above 255 switches the whole text to UTF-8: "é" is stored as "E9", but "Ж" as
    // "D096".
    bool narrow = true;
    for (QChar c : text) narrow = narrow && c.unicode() <= 255;
    const QByteArray bytes = narrow ? text.toLatin1() : text.toUtf8();
    return QString::fromLatin1(bytes.toHex().toUpper());
}

QString DecodeHexText(const QString& hex) {
    QByteArray bytes;
    for (qsizetype i = 0; i + 1 < hex.size(); i += 2)
        bytes.append(char(hexDigit(hex[i]) * 16 + hexDigit(hex[i + 1])));
    bool wide = false;
    for (char b : bytes) wide = wide || (static_cast<unsigned char>(b) & 0x80);
    if (wide) {
        const QString text = QString::fromUtf8(bytes);
        // Malformed input gets replacement characters and no longer matches its bytes. A lone E9
        // fails this way and is read below as "é".
        if (text.toUtf8() == bytes) return text;  // well-formed UTF-8
    }
    return QString::fromLatin1(bytes);
}

bool FtpSettings::complete() const {
    return !server.isEmpty() && !login.isEmpty() && !password.isEmpty() && !port.isEmpty() &&
           !dir.isEmpty();
}

int FtpSettings::portNumber() const {
    bool ok = false;
    const int n = port.trimmed().toInt(&ok);
    // Out-of-range text such as "70000" also gives 0, which FtpClient::connect() refuses.
    return ok && n > 0 && n < 65536 ? n : 0;
}

FtpSettings ReadFtpSettings() {
    FtpSettings s;
    s.server = read("FtpServer").trimmed();
    s.login = DecodeHexText(read("Login"));
    const QString stored = read("Passwd");
    if (IsProtected(stored)) {
        Result<QString> password = OpenStoredSecret(stored);
        if (password) s.password = *password;
        else s.passwordStatus = password.status().withContext(FtpSettingsFile() + ": Passwd: ");
    } else {
        s.password = DecodeHexText(stored);
    }
    s.passive = read("Pasv", "1") == "1";
    s.port = read("Port", "21");
    s.dir = DecodeHexText(read("Dir"));
    s.publicKey = read("UpdatePublicKey").trimmed();
    bool ok = false;
    const qint64 mb = read("UpdateMaxMB").trimmed().toLongLong(&ok);
    if (ok && mb > 0 && mb <= (qint64(1) << 40)) s.maxDownloadBytes = mb * 1024 * 1024;
    return s;
}

Status SaveFtpServer(const QString& text) { return write("FtpServer", text.trimmed()); }
Status SaveFtpLogin(const QString& text) { return write("Login", EncodeHexText(text.trimmed())); }
Status SaveFtpPassword(const QString& text) { return writeSecret("Passwd", text.trimmed()); }
Status SaveFtpDir(const QString& text) { return write("Dir", EncodeHexText(text.trimmed())); }
Status SaveFtpPasv(bool passive) { return write("Pasv", passive ? "1" : "0"); }
Status SaveUpdatePublicKey(const QString& keyText) { return write("UpdatePublicKey", keyText.trimmed()); }

Status SaveFtpPort(const QString& text) {
    bool ok = false;
    text.trimmed().toInt(&ok);
    if (!ok) return Status::refused("the FTP port \"" + text + "\" is not an integer");
    return write("Port", text);
}

Result<bool> ProtectLegacyFtpPassword() {
    const QString stored = read("Passwd");
    if (stored.isEmpty() || IsProtected(stored)) return false;
    if (Status s = writeSecret("Passwd", DecodeHexText(stored)); !s) return s;
    return true;
}

}  // namespace zldr::update
