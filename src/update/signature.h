#pragma once
// Update signatures: Ed25519 (libsodium) over the release manifest (manifest.h), detached,
// in "project.manifest.sig" beside it. The manifest names the version and every file's
// name, size and SHA-256, so the one signature covers them all: a file cannot be served
// under another name, with other bytes or under another version. Keys and signatures are
// stored as base64 text.

#include "base/status.h"
#include "update/manifest.h"

#include <QByteArray>
#include <QString>

namespace zldr::update {

// Writes DIR/update.key (secret, mode 0600, never overwritten) and DIR/update.pub.
// Returns the public key text (the value of setting UpdatePublicKey).
[[nodiscard]] Result<QString> GenerateUpdateKeys(const QString& dir);

// The signature of manifest bytes with the secret key in keyFile, as base64 text.
[[nodiscard]] Result<QByteArray> SignManifestBytes(const QByteArray& manifest, const QString& keyFile);

// Parses the manifest once its signature checks out against the public key.
[[nodiscard]] Result<Manifest> VerifyManifest(const QByteArray& manifest, const QByteArray& signatureText,
                                              const QString& publicKeyText);

// The publisher's step. Reads the names of DIR/project.file, hashes each file DIR/<name>,
// and writes DIR/project.manifest with the version, DIR/project.manifest.sig and, for
// every name, DIR/ProjectVersion/<name>.ver holding the version. The version must be a
// dotted number ("2.0.1").
[[nodiscard]] Result<Manifest> SignRelease(const QString& dir, const QString& version, const QString& keyFile);

// Checks the file against the signed manifest in folder (project.manifest and its
// signature there), as the file of that name. Returns the manifest's version.
[[nodiscard]] Result<QString> VerifyFileAgainstManifest(const QString& file, const QString& name,
                                                        const QString& folder, const QString& publicKeyText);

}  // namespace zldr::update
