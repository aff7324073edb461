/*
 * Reads and changes single values of INI files, with no cache between calls. Reading and writing
 * share one parsing: lines from readLines, sections and keys compared without regard to case, the
 * first match taken. A write holds the mutex from reading the old lines to the commit, changes or
 * adds one entry and replaces the whole file, so comments and unknown lines survive.
 */
#include "host/settings.h"

#include "base/thread_annotations.h"
#include "host/paths.h"
#include "host/protect.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

namespace zldr {

namespace {

// Serialises the writers of this process: it guards the files themselves, no field.
// Each call still opens and closes its file.
Mutex g_writeMutex;

QStringList readLines(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QString text = QString::fromUtf8(f.readAll());
    // CRLF goes first; the other way round each pair would turn into two line breaks.
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    QStringList lines = text.split('\n');
    // A final line break leaves an empty last piece, which would otherwise grow into one more
    // blank line at each rewrite.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

bool isSection(const QString& line, QString* name) {
    const QString t = line.trimmed();
    if (t.size() < 2 || !t.startsWith('[') || !t.endsWith(']')) return false;
    *name = t.mid(1, t.size() - 2).trimmed();
    return true;
}

// Key of a "key=value" line, or empty.
QString keyOf(const QString& line, QString* value) {
    const QString t = line.trimmed();
    if (t.isEmpty() || t.startsWith(';')) return {};
    const int eq = t.indexOf('=');
    // Only the first equals sign divides, so a=b=c gives key a and value b=c. A line without a key
    // leaves value untouched.
    if (eq <= 0) return {};
    if (value) *value = t.mid(eq + 1).trimmed();
    return t.left(eq).trimmed();
}

// True when a value of the lines is a protected secret.
bool holdsProtectedSecret(const QStringList& lines) {
    for (const QString& line : lines) {
        QString value;
        if (!keyOf(line, &value).isEmpty() && IsProtected(value)) return true;
    }
    return false;
}

}  // namespace

QString ReadSetting(const QString& file, const QString& section, const QString& key,
                    const QString& defaultValue) {
    bool inSection = false;
    for (const QString& line : readLines(file)) {
        QString name;
        if (isSection(line, &name)) {
            inSection = name.compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inSection) continue;
        QString value;
        if (keyOf(line, &value).compare(key, Qt::CaseInsensitive) == 0) {
            // A value written in quotes stands for the text inside them.
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
                value = value.mid(1, value.size() - 2);
            // A key present with no value yields empty text, not the default.
            return value;
        }
    }
    return defaultValue;
}

Status WriteSetting(const QString& file, const QString& section, const QString& key,
                    const QString& value) {
    MutexLock lock(g_writeMutex);
    QStringList lines = readLines(file);
    int sectionAt = -1, insertAt = -1, keyAt = -1;
    bool inSection = false;
    for (int i = 0; i < lines.size(); ++i) {
        QString name;
        if (isSection(lines[i], &name)) {
            // The search ends with the first matching section. ReadSetting meets that one first,
            // so an entry added there wins over a later section of the same name.
            if (inSection) break;
            inSection = name.compare(section, Qt::CaseInsensitive) == 0;
            if (inSection) sectionAt = insertAt = i;
            continue;
        }
        if (!inSection) continue;
        // Blank lines do not move the insert point: with [a], x=1, an empty line and [b], a new
        // entry lands right after x=1 and the gap before [b] stays.
        if (!lines[i].trimmed().isEmpty()) insertAt = i;
        if (keyOf(lines[i], nullptr).compare(key, Qt::CaseInsensitive) == 0) {
            keyAt = i;
            break;
        }
    }
    const QString entry = key + "=" + value;
    if (keyAt >= 0) {
        lines[keyAt] = entry;
    } else if (sectionAt >= 0) {
        lines.insert(insertAt + 1, entry);
    } else {
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty()) lines << QString();
        lines << "[" + section + "]" << entry;
    }
    QDir().mkpath(QFileInfo(file).absolutePath());
    const bool existed = QFileInfo::exists(file);
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) return Status::io("cannot write " + file + ": " + out.errorString());
    // The copy written aside takes the old file's mode; a password in it, even protected,
    // is for the owner's eyes only.
    if (!existed || holdsProtectedSecret(lines)) {
        // The mode is narrowed before the content is written, so the temporary file does not hold
        // the secret under a wider one.
        if (!out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return Status::io("cannot restrict " + file + " to its owner: " + out.errorString());
    }
    out.write(lines.join("\r\n").toUtf8());
    out.write("\r\n");
    // QSaveFile remembers a failed write and commit then fails, leaving the old file in place, so
    // the writes above are not checked one by one.
    if (!out.commit()) return Status::io("cannot write " + file + ": " + out.errorString());
    return Status::ok();
}

QString ReadMainSetting(const QString& key, const QString& defaultValue) {
    return ReadSetting(SettingsFile(), "fmMain", key, defaultValue);
}

Status WriteMainSetting(const QString& key, const QString& value) {
    return WriteSetting(SettingsFile(), "fmMain", key, value);
}

}  // namespace zldr
