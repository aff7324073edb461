#include "update/manifest.h"

#include "update/installation.h"

namespace zldr::update {

namespace {

const QByteArray kHeader = "zldr-update-manifest 1";
constexpr int kMaxVersionPart = 18;  // digits: fits in 64 bits

}  // namespace

std::optional<DottedVersion> ParseDottedVersion(const QByteArray& text) {
    const QByteArray t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    DottedVersion parts;
    for (const QByteArray& part : t.split('.')) {
        if (part.isEmpty() || part.size() > kMaxVersionPart) return std::nullopt;
        for (char c : part)
            if (c < '0' || c > '9') return std::nullopt;
        parts << part.toULongLong();
    }
    return parts;
}

int CompareVersions(const DottedVersion& a, const DottedVersion& b) {
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const quint64 x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

bool UpdateFileName(const QString& name) {
    static const QStringList reserved{"project.file", "project.manifest", "project.manifest.sig", "update.journal",
                                      "updateFTP.load", "updateFTP.sh",   "updateFTP.txt",        "INI",
                                      "LOG",            "DB",             "Backup",               "DownloadUpdate",
                                      "ProjectVersion"};
    // "ProjectVersion_": the backup keeps the installed version texts under that prefix.
    return PlainFileName(name) && !name.startsWith('.') && !name.startsWith("ProjectVersion_") &&
           !reserved.contains(name);
}

const ManifestEntry* Manifest::find(const QString& name) const {
    for (const ManifestEntry& e : files)
        if (e.name == name) return &e;
    return nullptr;
}

Result<Manifest> ParseManifest(const QByteArray& text) {
    if (!text.endsWith('\n')) return Status::refused("the manifest does not end with a line break");
    QList<QByteArray> lines = text.split('\n');
    lines.removeLast();
    if (lines.isEmpty() || lines[0] != kHeader) return Status::refused("not an update manifest");
    if (lines.size() < 2 || !lines[1].startsWith("version "))
        return Status::refused("the manifest has no version line");
    Manifest m;
    const QByteArray version = lines[1].mid(8);
    if (version != version.trimmed() || !ParseDottedVersion(version))
        return Status::refused("the manifest's version \"" + QString::fromUtf8(version) +
                               "\" is not a dotted number such as 2.0.1");
    m.version = QString::fromLatin1(version);
    for (qsizetype i = 2; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const QString where = "manifest line " + QString::number(i + 1);
        // file <hash> <size> <name>
        const qsizetype a = line.indexOf(' '), b = line.indexOf(' ', a + 1), c = line.indexOf(' ', b + 1);
        if (!line.startsWith("file ") || a != 4 || b < 0 || c < 0) return Status::refused(where + ": not a file line");
        const QByteArray hex = line.mid(a + 1, b - a - 1), sizeText = line.mid(b + 1, c - b - 1);
        ManifestEntry e;
        e.name = QString::fromUtf8(line.mid(c + 1));
        e.sha256 = QByteArray::fromHex(hex);
        bool ok = false;
        e.size = sizeText.toLongLong(&ok);
        ok = ok && e.size >= 0 && sizeText == QByteArray::number(e.size);  // digits only, no leading zeros
        if (hex.size() != 64 || e.sha256.size() != 32 || e.sha256.toHex() != hex)
            return Status::refused(where + ": not a SHA-256");
        if (!ok) return Status::refused(where + ": not a size");
        if (!UpdateFileName(e.name) || e.name.toUtf8() != line.mid(c + 1))
            return Status::refused(where + ": \"" + e.name + "\" is not a file an update may install");
        if (m.find(e.name)) return Status::refused(where + ": \"" + e.name + "\" is listed twice");
        m.files << e;
    }
    if (m.files.isEmpty()) return Status::refused("the manifest lists no file");
    return m;
}

QByteArray RenderManifest(const Manifest& m) {
    QByteArray out = kHeader + "\nversion " + m.version.toLatin1() + "\n";
    for (const ManifestEntry& e : m.files)
        out += "file " + e.sha256.toHex() + " " + QByteArray::number(e.size) + " " + e.name.toUtf8() + "\n";
    return out;
}

}  // namespace zldr::update
