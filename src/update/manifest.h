#pragma once
// The release manifest: one version for the release and, for every file in it, its name,
// size and SHA-256. Published as "project.manifest" beside "project.file", with its
// Ed25519 signature in "project.manifest.sig" (signature.h); the updater installs only
// files whose bytes the signed manifest names, under the version it names.
//
//   zldr-update-manifest 1
//   version 2.0.1
//   file <sha256, 64 lower-case hex digits> <size in bytes> <name>
//   ...
//
// Lines end in LF; the name is the rest of its line.

#include "base/status.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zldr::update {

// A version text that orders: one dotted number ("2", "2.0.13"), blanks and line breaks
// around it ignored. Anything else (two lines, letters, "2.0-rc1") does not order.
using DottedVersion = QList<quint64>;
[[nodiscard]] std::optional<DottedVersion> ParseDottedVersion(const QByteArray& text);
// Numerically, part by part; a missing part counts as 0 ("2.0" == "2").
int CompareVersions(const DottedVersion& a, const DottedVersion& b);

// A name an update may install: a plain file name of the program folder that does not
// begin with "." (the updater's own temporary names do) or "ProjectVersion_" (the
// backup's names of version texts) and is none of the names the update itself keeps
// there (project.file, project.manifest, the journal, the launcher, the program folder's
// own folders).
bool UpdateFileName(const QString& name);

struct ManifestEntry {
    QString name;
    qint64 size = 0;
    QByteArray sha256;  // 32 bytes
};

struct Manifest {
    QString version;
    QList<ManifestEntry> files;

    const ManifestEntry* find(const QString& name) const;
};

inline constexpr char kManifestFileName[] = "project.manifest";
inline constexpr char kManifestSignatureFileName[] = "project.manifest.sig";

[[nodiscard]] Result<Manifest> ParseManifest(const QByteArray& text);
QByteArray RenderManifest(const Manifest& manifest);

}  // namespace zldr::update
