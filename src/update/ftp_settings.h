#pragma once
// The FTP update source: section "updateFTP" of INI/updateFTP.ini. Login and Dir are
// stored in hex text form, the password protected like the database password. Whenever
// the program writes a protected secret into the file, the file is made 0600.

#include "base/status.h"

#include <QString>

namespace zldr::update {

// Every character becomes two upper-case hex digits of its code ("ab" -> "6162").
// Characters above code 255 cannot be written that way: such a value is stored as the
// hex of its UTF-8 bytes instead.
QString EncodeHexText(const QString& text);
// Two characters at a time; a character outside "0123456789ABCDEF" counts as 0 and a last
// single character is ignored. Bytes that form UTF-8 with multi-byte characters are read
// as UTF-8, anything else one character per byte.
QString DecodeHexText(const QString& hex);

// Default of UpdateMaxMB: the most one downloaded file may hold.
inline constexpr qint64 kDefaultUpdateMaxMB = 1024;

struct FtpSettings {
    QString server;     // FtpServer, trimmed
    QString login;      // Login, decoded
    QString password;   // Passwd, opened from its protected form (or decoded hex text)
    Status passwordStatus;  // why a stored password could not be opened; the password is then empty
    bool passive = true;  // Pasv == "1"
    QString port = "21";  // Port, as stored
    QString dir;        // Dir, decoded
    QString publicKey;  // UpdatePublicKey: the key update signatures are checked against
    qint64 maxDownloadBytes = kDefaultUpdateMaxMB * 1024 * 1024;  // UpdateMaxMB, a positive integer

    // Server, login, password, port and folder all set: the update can be used.
    bool complete() const;
    // The port as a number; 0 when the text is not a port.
    int portNumber() const;
};

FtpSettings ReadFtpSettings();

// One key each, written at once (the settings frame has no save button).
[[nodiscard]] Status SaveFtpServer(const QString& text);   // trimmed
[[nodiscard]] Status SaveFtpLogin(const QString& text);    // trimmed, hex text form
[[nodiscard]] Status SaveFtpPassword(const QString& text); // trimmed, protected form; the file becomes 0600
[[nodiscard]] Status SaveFtpDir(const QString& text);      // trimmed, hex text form
[[nodiscard]] Status SaveFtpPasv(bool passive);
// Only an integer is stored; anything else leaves the stored port and is refused.
[[nodiscard]] Status SaveFtpPort(const QString& text);
[[nodiscard]] Status SaveUpdatePublicKey(const QString& keyText);

// At start: a password still stored in hex text form is stored protected instead (the
// file becomes 0600). True when it was rewritten.
[[nodiscard]] Result<bool> ProtectLegacyFtpPassword();

}  // namespace zldr::update
