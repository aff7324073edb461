#include "update/ftp_settings.h"

#include "host/paths.h"
#include "host/protect.h"
#include "host/settings.h"

namespace zldr::update {

namespace {

const QString kSection = QStringLiteral("updateFTP");

QString read(const char* key, const QString& fallback = QString()) {
    return ReadSetting(FtpSettingsFile(), kSection, key, fallback);
}

bool write(const char* key, const QString& value) {
    return WriteSetting(FtpSettingsFile(), kSection, key, value).isOk();
}

int hexDigit(QChar c) {
    static const QString digits = QStringLiteral("0123456789ABCDEF");
    const int d = digits.indexOf(c);
    return d < 0 ? 0 : d;
}

}  // namespace

QString EncodeHexText(const QString& text) {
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
    return ok && n > 0 && n < 65536 ? n : 0;
}

FtpSettings ReadFtpSettings() {
    FtpSettings s;
    s.server = read("FtpServer").trimmed();
    s.login = DecodeHexText(read("Login"));
    const QString stored = read("Passwd");
    s.password = IsProtected(stored) ? UnprotectSecret(stored) : DecodeHexText(stored);
    s.passive = read("Pasv", "1") == "1";
    s.port = read("Port", "21");
    s.dir = DecodeHexText(read("Dir"));
    s.publicKey = read("UpdatePublicKey").trimmed();
    return s;
}

bool SaveFtpServer(const QString& text) { return write("FtpServer", text.trimmed()); }
bool SaveFtpLogin(const QString& text) { return write("Login", EncodeHexText(text.trimmed())); }
bool SaveFtpPassword(const QString& text) { return write("Passwd", ProtectSecret(text.trimmed())); }
bool SaveFtpDir(const QString& text) { return write("Dir", EncodeHexText(text.trimmed())); }
bool SaveFtpPasv(bool passive) { return write("Pasv", passive ? "1" : "0"); }
bool SaveUpdatePublicKey(const QString& keyText) { return write("UpdatePublicKey", keyText.trimmed()); }

bool SaveFtpPort(const QString& text) {
    bool ok = false;
    text.trimmed().toInt(&ok);
    return ok && write("Port", text);
}

}  // namespace zldr::update
