#pragma once
// Update signatures: Ed25519 (libsodium), detached, in "FILE.sig" beside the file. The
// signature covers the file's name as well as its bytes, so a signed file cannot be
// published under another file's name. Keys and signatures are stored as base64 text.

#include <QString>

namespace zldr::update {

// Writes DIR/update.key (secret, mode 0600, never overwritten) and DIR/update.pub.
// Returns the public key text (the value of setting UpdatePublicKey), or empty with *error.
QString GenerateUpdateKeys(const QString& dir, QString* error);

// Writes FILE.sig with the secret key in keyFile. Returns an error text, empty on success.
QString SignUpdateFile(const QString& file, const QString& keyFile);

// Checks FILE against FILE.sig under the published name (by default the file's own name).
// Returns an error text, empty when the signature is good.
QString VerifyUpdateFile(const QString& file, const QString& publicKeyText,
                         const QString& publishedName = QString());

}  // namespace zldr::update
