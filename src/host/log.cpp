/*
 * Writes timestamped text lines to a log file that rolls over by size, and keeps a record of
 * errors and disk state for others to read. A batch passes through writeBatch, which first
 * measures free disk space and then hands the texts to writeTexts; there each text is noted in the
 * LogRecord, encoded, appended to the current file and, if that fails, sent to a fallback stream.
 * LogRecord guards its state with a mutex, while LogWriter has no lock and checks the calling
 * thread instead. SetLogFile must have named a file before anything is written. Free functions
 * handle error detection, masking, cutting and the deletion of old files.
 */
#include "host/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringEncoder>

#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace zldr {

namespace {

// The locale's character set; a plain C/POSIX locale counts as UTF-8 so Cyrillic
// lines never turn into question marks.
bool localeIsUtf8OrPlain() {
    // The answer follows the locale set with setlocale; without such a call the program runs in
    // the plain C locale.
    const char* cs = nl_langinfo(CODESET);
    return !cs || std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0 ||
           std::strcmp(cs, "ANSI_X3.4-1968") == 0 || std::strcmp(cs, "ASCII") == 0;
}

QByteArray encode(const QString& text) {
    if (localeIsUtf8OrPlain()) return text.toUtf8();
    QStringEncoder enc(QStringConverter::System);
    return enc.encode(text);
}

// "text CR 21 blanks detail" reads as "text: detail"; the SQL text after it is left out.
QString firstLine(const QString& text) {
    // A run of CR and LF together with the blanks after it is one break, so "text", CR, 21 blanks,
    // "detail" splits into exactly two parts.
    static const QRegularExpression breaks(QStringLiteral("[\r\n]+ *"));
    const QStringList parts = text.split(breaks, Qt::SkipEmptyParts);
    QString first = parts.value(0);
    if (parts.size() > 1 && !parts[1].trimmed().isEmpty()) first += QStringLiteral(": ") + parts[1].trimmed();
    if (first.size() > 500) first = first.left(500) + QStringLiteral("…");
    return MaskSecrets(first);
}

// Not owned: the installed writer must outlive its LogInstallation.
std::atomic<LogWriter*> g_installed{nullptr};

constexpr qint64 kMB = 1024 * 1024;

}  // namespace

// Decides two things: which texts LogRecord counts as errors, and which exchange lines are still
// written while disk space is low. A change here affects both.
bool IsErrorLogText(const QString& text) {
    if (text.isEmpty()) return false;
    if (text.startsWith(QStringLiteral("Ошибка")) || text.startsWith(QStringLiteral("Прервано")) ||
        text.startsWith(QStringLiteral("TCPServer: подключение не принято")) ||
        text.startsWith(QStringLiteral("Страница состояния не открыта")))
        return true;
    // Spares ordinary lines the regular expression, which can match only at a leading "<".
    if (!text.startsWith(u'<')) return false;
    // A reply that wraps an error text: "<ROLLBACK_X>text</ROLLBACK_X>" and its kin. Block
    // lines such as "<END_BARCODES_FOR_GOODS_C>" carry no closing tag and are no errors.
    static const QRegularExpression wrapped(QStringLiteral(R"(^<((?:ROLLBACK|END|ERR|ERROR)_[^>]*)>.*</\1>)"),
                                            QRegularExpression::DotMatchesEverythingOption);
    return wrapped.match(text).hasMatch();
}

// The tag name is matched again at the closing tag, so "<USER_PWD>abc</USER_PWD>" becomes
// "<USER_PWD>***</USER_PWD>". In a settings text the value runs up to the next semicolon:
// "PWD=abc;HOST=x" becomes "PWD=***;HOST=x".
QString MaskSecrets(const QString& text) {
    static const QRegularExpression tags(
        QStringLiteral(R"(<([A-Z_]*(?:PASS|PWD|PIN)[A-Z_]*)>(.*?)</\1>)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression settings(QStringLiteral(R"(\b(PWD|PASSWORD|PASSWD)=[^;]*)"),
                                             QRegularExpression::CaseInsensitiveOption);
    QString out = text;
    out.replace(tags, QStringLiteral("<\\1>***</\\1>"));
    out.replace(settings, QStringLiteral("\\1=***"));
    return out;
}

void LogRecord::note(const QDateTime& time, const QString& text, LogLineKind kind) {
    // A probe miss is only counted; its text is never looked at as an error.
    if (kind == LogLineKind::ProbeMiss) {
        MutexLock lock(mutex_);
        ++probeMisses_;
        return;
    }
    if (!IsErrorLogText(text)) return;
    // Shortened before the lock is taken, so other threads don't wait on the pattern work.
    LoggedError e{time, firstLine(text)};
    MutexLock lock(mutex_);
    // The total keeps growing, while recent_ drops its oldest entry beyond kRecentErrors; the two
    // therefore differ after a while.
    ++errors_;
    recent_.push_back(std::move(e));
    while (recent_.size() > std::size_t(kRecentErrors)) recent_.pop_front();
}

// Returns a copy, oldest first, which the caller may read without the lock.
std::vector<LoggedError> LogRecord::recentErrors() const {
    MutexLock lock(mutex_);
    return {recent_.begin(), recent_.end()};
}

std::int64_t LogRecord::errorCount() const {
    MutexLock lock(mutex_);
    return errors_;
}

std::int64_t LogRecord::probeMissCount() const {
    MutexLock lock(mutex_);
    return probeMisses_;
}

// An empty value means there is room again. It also discards the count of lines left out, so a
// caller that wants the count reads it first.
void LogRecord::setLowDiskSpace(std::optional<LowDiskSpace> low) {
    MutexLock lock(mutex_);
    low_ = std::move(low);
}

void LogRecord::noteLeftOut() {
    MutexLock lock(mutex_);
    if (low_) ++low_->linesLeftOut;
}

std::optional<LowDiskSpace> LogRecord::lowDiskSpace() const {
    MutexLock lock(mutex_);
    return low_;
}

QString LogRecord::exchangeLinesStopped() const {
    // One copy taken under the lock, so that all the figures in the text belong to the same
    // moment.
    const std::optional<LowDiskSpace> low = lowDiskSpace();
    if (!low) return {};
    return QStringLiteral("terminal lines are not written since %1: %2 MB free on %3, below LOG_MIN_FREE_MB=%4 "
                          "(%5 lines left out)")
        .arg(low->since.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")))
        .arg(low->freeBytes / kMB)
        .arg(low->path)
        .arg(low->floorBytes / kMB)
        .arg(low->linesLeftOut);
}

QString LogFileNameFor(const QDateTime& time) {
    return time.toString("dd_MM_yyyy_HH_mm_ss") + ".log";
}

// The same layout that writeTexts puts together piece by piece; a change to the stamp or line end
// belongs in both.
QByteArray LogLineFor(const QDateTime& time, const QString& text) {
    return encode(time.toString("dd.MM.yyyy HH:mm:ss") + ": " + text + "\r\n");
}

void DeleteOldLogs(const QString& folder, const QDateTime& start) {
    // Age goes by the time of last change, not by the name; a file changed exactly 14 days before
    // start is removed too.
    const QDateTime limit = start.addSecs(-14LL * 24 * 3600);
    const QFileInfoList entries =
        QDir(folder).entryInfoList({"*.log"}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& fi : entries) {
        if (fi.isDir()) continue;
        if (fi.lastModified() <= limit) QFile::remove(fi.absoluteFilePath());
    }
}

// Removes the oldest files until the rest fit in maxBytes. The file named by keep counts towards
// the total but is never removed, so the total can stay above the limit.
void PruneLogFolder(const QString& folder, qint64 maxBytes, const QString& keep) {
    QFileInfoList files;
    qint64 total = 0;
    for (const QFileInfo& fi :
         QDir(folder).entryInfoList({"*.log"}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (fi.isDir()) continue;
        total += fi.size();
        files << fi;
    }
    if (total <= maxBytes) return;
    // Oldest first; files of the same second by name, which is their time stamp.
    std::sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
        const QDateTime ta = a.lastModified(), tb = b.lastModified();
        return ta != tb ? ta < tb : a.fileName() < b.fileName();
    });
    const QString kept = keep.isEmpty() ? QString() : QFileInfo(keep).absoluteFilePath();
    for (const QFileInfo& fi : files) {
        if (total <= maxBytes) return;
        if (fi.absoluteFilePath() == kept) continue;
        // A file that could not be removed still takes its space, so its size stays in the total
        // and the next one is tried.
        if (QFile::remove(fi.absoluteFilePath())) total -= fi.size();
    }
}

// A limit of 0 or less means no cutting. With max 1000, a text of 1200 keeps its first 1000
// characters and gains a note giving 1200, so the result is somewhat longer than max.
QString CutLogText(const QString& text, int max) {
    if (max <= 0 || text.size() <= max) return text;
    qsizetype keep = max;
    // Characters outside the basic plane take two UTF-16 units; if the cut falls between them, the
    // first is dropped as well, as half a pair cannot be encoded.
    if (text[keep - 1].isHighSurrogate()) --keep;
    return text.left(keep) + QStringLiteral("… (всего символов: %1)").arg(text.size());
}

std::optional<qint64> FreeBytesAt(const QString& path) {
    struct statvfs fs {};
    if (path.isEmpty() || ::statvfs(QFile::encodeName(path).constData(), &fs) != 0) return std::nullopt;
    // f_bavail leaves out the blocks reserved for privileged processes, and it counts in units of
    // f_frsize.
    return qint64(fs.f_bavail) * qint64(fs.f_frsize);
}

// Applies from the next SetLogFile; the current file stays where it is.
void LogWriter::setFolder(const QString& folder) {
    owner_.checkThread("LogWriter::setFolder");
    folder_ = folder;
}

void LogWriter::setSizeLimit(qint64 bytes) {
    owner_.checkThread("LogWriter::setSizeLimit");
    sizeLimit_ = bytes;
}

// 0 turns cutting off, and a negative number counts as 0.
void LogWriter::setLineLimit(int characters) {
    owner_.checkThread("LogWriter::setLineLimit");
    lineLimit_ = std::max(0, characters);
}

void LogWriter::setFolderLimit(qint64 bytes) {
    owner_.checkThread("LogWriter::setFolderLimit");
    folderLimit_ = std::max<qint64>(0, bytes);
}

void LogWriter::setFreeSpaceFloor(FreeSpaceFloor floor) {
    owner_.checkThread("LogWriter::setFreeSpaceFloor");
    floor_ = std::move(floor);
    // Makes the next write measure at once instead of waiting out the old interval.
    sinceCheck_.invalidate();
}

// With a folder limit, a file rolls at a quarter of it at the latest: a folder limit of 100 MB and
// a size limit of 50 MB give 25 MB, and pruneFolder then trims the folder to 75 MB. The minimum of
// 1 covers limits under 4 bytes, where the quarter would be 0.
qint64 LogWriter::rollSize() const {
    return folderLimit_ > 0 ? std::min(sizeLimit_, std::max<qint64>(1, folderLimit_ / 4)) : sizeLimit_;
}

void LogWriter::pruneFolder() {
    owner_.checkThread("LogWriter::pruneFolder");
    if (folderLimit_ <= 0 || folder_.isEmpty()) return;
    // Room for the current file up to the size it rolls at.
    PruneLogFolder(folder_, folderLimit_ - rollSize(), file_);
}

// Switches the leaving out of exchange lines on or off, and acts only when the state changes, so
// each change gives one log line however often the disk is measured.
void LogWriter::checkFreeSpace() {
    if (floor_.bytes <= 0 || !floor_.measure) return;
    if (sinceCheck_.isValid() && sinceCheck_.elapsed() < floor_.intervalMs) return;
    sinceCheck_.start();
    QString path = floor_.where ? floor_.where() : QString();
    // Not known yet (the first lines of a start, the server's own): the next line tries.
    if (path.isEmpty()) {
        sinceCheck_.invalidate();
        return;
    }
    std::optional<qint64> free = floor_.measure(path);
    // A database folder not made yet: its disk is the log's, as a rule.
    if (!free && !folder_.isEmpty() && path != folder_) free = floor_.measure(path = folder_);
    if (!free) return;
    // Exactly the floor counts as enough room.
    const bool below = *free < floor_.bytes;
    if (below == leavingOut_) return;
    leavingOut_ = below;
    // By now path names the folder that was really measured, which is the log's own if the first
    // could not be.
    const QString figures = QStringLiteral("на диске базы данных свободно %1 МБ (%2)").arg(*free / kMB).arg(path);
    QString line;
    if (below) {
        line = QStringLiteral("Строки обмена с терминалами не пишутся в журнал: %1, меньше LOG_MIN_FREE_MB=%2")
                   .arg(figures)
                   .arg(floor_.bytes / kMB);
        record_.setLowDiskSpace(LowDiskSpace{QDateTime::currentDateTime(), path, *free, floor_.bytes, 0});
    } else {
        // Read before the record is cleared below, as the count of lines left out goes with it.
        const std::optional<LowDiskSpace> was = record_.lowDiskSpace();
        line = QStringLiteral("Строки обмена с терминалами снова пишутся в журнал: %1; пропущено строк: %2")
                   .arg(figures)
                   .arg(was ? was->linesLeftOut : 0);
        record_.setLowDiskSpace(std::nullopt);
    }
    // Goes straight to writeTexts, since writeBatch would enter this check again. The Ordinary
    // kind keeps the notice from being left out by the very state it announces.
    writeTexts({line}, LogLineKind::Ordinary);
}

void LogWriter::setFallback(FILE* stream) {
    owner_.checkThread("LogWriter::setFallback");
    fallback_ = stream;
}

QString LogWriter::currentFile() const {
    owner_.checkThread("LogWriter::currentFile");
    return file_;
}

// Only sets the name; the file itself is created by the next write. Names are exact to the second,
// so a second roll within one second gets the same name and appending simply goes on there.
void LogWriter::SetLogFile(const QDateTime& time) {
    owner_.checkThread("LogWriter::SetLogFile");
    QString folder = folder_;
    if (!folder.isEmpty() && !folder.endsWith('/')) folder += '/';
    file_ = folder + LogFileNameFor(time);
}

void LogWriter::write(const QString& text, LogLineKind kind) { writeBatch(QStringList{text}, kind); }

void LogWriter::fallBack(const QByteArray& lines, int error) {
    if (!fallback_ || lines.isEmpty()) return;
    // The reason is printed once per run of failures; a batch written in full resets the flag.
    if (!failing_) {
        failing_ = true;
        std::fprintf(fallback_, "cannot write the log file %s: %s\n", QFile::encodeName(file_).constData(),
                     std::strerror(error));
    }
    std::fwrite(lines.constData(), 1, std::size_t(lines.size()), fallback_);
    std::fflush(fallback_);
}

void LogWriter::writeBatch(const QStringList& texts, LogLineKind kind) {
    owner_.checkThread("LogWriter::writeBatch");
    // Any line may tell that the disk has filled or has room again, so none waits long.
    checkFreeSpace();
    writeTexts(texts, kind);
}

void LogWriter::writeTexts(const QStringList& all, LogLineKind kind) {
    const bool exchange = kind == LogLineKind::Exchange;
    QStringList kept;
    // While space is low, exchange lines are dropped and counted, but error texts among them still
    // go to the file.
    if (exchange && leavingOut_) {
        for (const QString& text : all) {
            if (IsErrorLogText(text)) kept << text;
            else if (!text.isEmpty()) record_.noteLeftOut();
        }
        if (kept.isEmpty()) return;
    }
    const QStringList& texts = exchange && leavingOut_ ? kept : all;
    qsizetype next = 0;
    // One round per file: a batch that passes the size limit goes on in the new file.
    while (next < texts.size()) {
        if (file_.isEmpty()) return;
        const QByteArray path = QFile::encodeName(file_);
        // O_APPEND: other processes may append to the same file meanwhile.
        const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        struct stat st {};
        qint64 size = fd >= 0 && ::fstat(fd, &st) == 0 ? qint64(st.st_size) : 0;
        // Kept at once because later calls may change errno; after a failed open, fstat is not
        // called, so the value is still the one from open.
        const int openError = errno;
        // The stamp is plain ASCII in every character set the log is written in.
        const QDateTime now = QDateTime::currentDateTime();
        const QByteArray stamp = now.toString("dd.MM.yyyy HH:mm:ss").toLatin1() + ": ";
        QByteArray buffer;
        const qint64 limit = rollSize();
        bool passed = false;
        // Stops after the line that passes the limit, never inside one. With a limit of 1000, a
        // file of 950 bytes and a line of 60, the line is still written (1010) and the next goes
        // to the new file. Each round takes at least one text, so the outer loop ends even if the
        // new name equals the old.
        while (next < texts.size() && !passed) {
            const QString& text = texts[next++];
            if (text.isEmpty()) continue;
            // Told an error by its whole text: a cut one may have lost its closing tag.
            record_.note(now, text, kind);
            const qsizetype before = buffer.size();
            buffer += stamp;
            buffer += encode(exchange ? CutLogText(text, lineLimit_) : text);
            buffer += "\r\n";
            size += buffer.size() - before;
            passed = size > limit;
        }
        if (fd < 0) {
            // The lines are not lost where someone reads the fallback; the next notice
            // tries the file again.
            fallBack(buffer, openError);
            return;
        }
        qsizetype done = 0;
        while (done < buffer.size()) {
            // A write may take only part of the buffer, so the loop continues from the first byte
            // not yet written.
            const ssize_t n = ::write(fd, buffer.constData() + done, std::size_t(buffer.size() - done));
            if (n <= 0) break;
            done += n;
        }
        if (done < buffer.size()) fallBack(buffer.mid(done), errno ? errno : ENOSPC);
        else failing_ = false;
        // Measured from the file itself, as another process may append too.
        if (::fstat(fd, &st) == 0) size = qint64(st.st_size);
        ::close(fd);
        if (size > limit) {
            // The new name comes first because pruneFolder spares file_: the file just filled then
            // becomes an ordinary candidate for removal.
            SetLogFile(QDateTime::currentDateTime());
            pruneFolder();
        }
    }
}

LogWriter& TheLog() {
    if (LogWriter* installed = g_installed.load()) return *installed;
    static LogWriter standIn;
    return standIn;
}

// Remembers the writer it replaces, so installations nest. They must end in reverse order: if the
// outer one ended first, the inner one would later put the outer writer back, perhaps after its
// life has ended.
LogInstallation::LogInstallation(LogWriter& writer) : previous_(g_installed.exchange(&writer)) {}

LogInstallation::~LogInstallation() { g_installed.store(previous_); }

}  // namespace zldr
