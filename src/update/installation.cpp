#include "update/installation.h"

#include "host/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace zldr::update {

QString RunningExecutable() {
    const QFileInfo self("/proc/self/exe");
    return self.exists() ? self.canonicalFilePath() : QString();
}

QString ShellWord(const QString& text) {
    static const QString safe = QStringLiteral("_./:=,+@%-");
    // Empty text is not bare: it becomes '' so that an empty argument still counts as a word.
    bool bare = !text.isEmpty();
    for (QChar c : text)
        bare = bare && c.unicode() < 128 && (c.isLetterOrNumber() || safe.contains(c));
    if (bare) return text;
    QString quoted = text;
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
    // escaped quote and reopens it: a'b becomes 'a'\''b'.
    quoted.replace("'", "'\\''");
    return "'" + quoted + "'";
}

QString ProgramCommand(const Installation& in) {
    QString command = ShellWord(in.executable);
    const QString ownFolder = QDir::cleanPath(QFileInfo(in.executable).absolutePath());
    if (QDir::cleanPath(ProgramFolder()) != ownFolder) command += " --home " + ShellWord(ProgramFolder());
    return command;
}

bool PlainFileName(const QString& name) {
    if (name.isEmpty() || name == "." || name == "..") return false;
    for (QChar c : name)
        if (c == '/' || c == '\\' || c.unicode() < 32 || c.unicode() == 127) return false;
    return true;
}

QString UpdateTarget(const Installation& in, const QString& name) {
    return name == ExecutableFileName() ? in.executable : ProgramFolder() + name;
}

Status WriteTextFile(const QString& path, const QByteArray& bytes, int mode) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return Status::io(path + ": " + f.errorString());
    if (f.write(bytes) != bytes.size()) {
        const QString e = path + ": " + f.errorString();
        f.cancelWriting();
        return Status::io(e);
    }
    if (!f.commit()) return Status::io(path + ": " + f.errorString());
    if (::chmod(QFile::encodeName(path).constData(), mode_t(mode)) != 0)
        return Status::io(path + ": " + QString::fromLocal8Bit(strerror(errno)));
    return {};
}

}  // namespace zldr::update
