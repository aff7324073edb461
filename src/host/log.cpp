#include "host/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>

#include <langinfo.h>

#include <cstring>

namespace zldr {

namespace {

// The locale's character set; a plain C/POSIX locale counts as UTF-8 so Cyrillic
// lines never turn into question marks.
bool localeIsUtf8OrPlain() {
    const char* cs = nl_langinfo(CODESET);
    return !cs || std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0 ||
           std::strcmp(cs, "ANSI_X3.4-1968") == 0 || std::strcmp(cs, "ASCII") == 0;
}

QByteArray encode(const QString& text) {
    if (localeIsUtf8OrPlain()) return text.toUtf8();
    QStringEncoder enc(QStringConverter::System);
    return enc.encode(text);
}

}  // namespace

QString LogFileNameFor(const QDateTime& time) {
    return time.toString("dd_MM_yyyy_HH_mm_ss") + ".log";
}

QByteArray LogLineFor(const QDateTime& time, const QString& text) {
    return encode(time.toString("dd.MM.yyyy HH:mm:ss") + ": " + text + "\r\n");
}

void DeleteOldLogs(const QString& folder, const QDateTime& start) {
    const QDateTime limit = start.addSecs(-14LL * 24 * 3600);
    const QFileInfoList entries =
        QDir(folder).entryInfoList({"*.log"}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& fi : entries) {
        if (fi.isDir()) continue;
        if (fi.lastModified() <= limit) QFile::remove(fi.absoluteFilePath());
    }
}

void LogWriter::SetLogFile(const QDateTime& time) {
    QString folder = folder_;
    if (!folder.isEmpty() && !folder.endsWith('/')) folder += '/';
    file_ = folder + LogFileNameFor(time);
}

void LogWriter::write(const QString& text) {
    if (file_.isEmpty()) return;
    {
        QFile f(file_);
        if (f.open(QIODevice::WriteOnly | QIODevice::Append) && !text.isEmpty())
            f.write(LogLineFor(QDateTime::currentDateTime(), text));
    }
    // Measured again from the file itself, as another process may append too.
    QFile f(file_);
    if (f.open(QIODevice::ReadOnly) && f.size() > sizeLimit_) SetLogFile(QDateTime::currentDateTime());
}

LogWriter& TheLog() {
    static LogWriter writer;
    return writer;
}

}  // namespace zldr
