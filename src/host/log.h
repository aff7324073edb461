#pragma once
// Log files: one per process start, one line per notice. No handle stays open between
// writes; the lines queued while the writer was busy go out in one open/append/close.

#include "base/thread_annotations.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <QElapsedTimer>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace zldr {

// "dd_mm_yyyy_hh_nn_ss.log"
QString LogFileNameFor(const QDateTime& time);
// "dd.mm.yyyy hh:nn:ss: " + text + CR LF, in the locale's character set.
QByteArray LogLineFor(const QDateTime& time, const QString& text);

// Deletes the "*.log" files (not folders) of the folder last modified at or before
// start minus 14 days. Errors end the listing silently.
void DeleteOldLogs(const QString& folder, const QDateTime& start);

// Deletes the oldest "*.log" files (not folders) of the folder, by modification time,
// until those left hold at most maxBytes; keep is never deleted. Errors end it silently.
void PruneLogFolder(const QString& folder, qint64 maxBytes, const QString& keep);

// The text cut to max characters (never inside a surrogate pair) with its whole length
// noted after them: "<the first max characters>… (всего символов: 16384)". A text of at most max characters, or any
// text when max is 0, comes back as it is.
QString CutLogText(const QString& text, int max);

// Bytes free to the server's account on the file system that holds path; nothing when it
// cannot be told (no such path).
std::optional<qint64> FreeBytesAt(const QString& path);

// What a line counts as, beside its text. An ordinary line is an error when its text says
// so (IsErrorLogText). A probe miss is the schema worker's probe of a table or column that
// is not there yet: it reads like an error ("Ошибка обновления …") and stays in the log,
// but on a new database it is how the schema is built, so it is counted apart. An
// exchange line belongs to a terminal's exchange (its command line, the lines it sent and
// the replies logged with them): a terminal decides its length and how many come, so it
// is cut at the line limit and, below the free-space floor, left out unless it is an error.
enum class LogLineKind { Ordinary, ProbeMiss, Exchange };

// Error lines among the log texts: failed schema steps, rolled back or refused commands,
// listener failures, aborted completions.
bool IsErrorLogText(const QString& text);
// The text with the values of password and PIN tags and settings replaced by "***".
QString MaskSecrets(const QString& text);

struct LoggedError {
    QDateTime time;
    QString text;
};
inline constexpr int kRecentErrors = 20;

// Why exchange lines are left out of the log: the free space found below the floor.
struct LowDiskSpace {
    QDateTime since;
    QString path;  // where it was measured
    qint64 freeBytes = 0, floorBytes = 0;
    std::int64_t linesLeftOut = 0;
};

// What a writer has written that the status page shows: the last error lines (each cut
// to its first line and masked), the counts since the writer was made, and whether
// exchange lines are left out. Read from any thread.
class LogRecord {
public:
    void note(const QDateTime& time, const QString& text, LogLineKind kind) EXCLUDES(mutex_);
    void setLowDiskSpace(std::optional<LowDiskSpace> low) EXCLUDES(mutex_);
    void noteLeftOut() EXCLUDES(mutex_);

    std::vector<LoggedError> recentErrors() const EXCLUDES(mutex_);  // oldest first
    std::int64_t errorCount() const EXCLUDES(mutex_);
    std::int64_t probeMissCount() const EXCLUDES(mutex_);
    // Nothing while exchange lines are written.
    std::optional<LowDiskSpace> lowDiskSpace() const EXCLUDES(mutex_);
    // The same as one English sentence for the status page; empty while they are written.
    QString exchangeLinesStopped() const EXCLUDES(mutex_);

private:
    mutable Mutex mutex_;
    std::deque<LoggedError> recent_ GUARDED_BY(mutex_);
    std::int64_t errors_ GUARDED_BY(mutex_) = 0;
    std::int64_t probeMisses_ GUARDED_BY(mutex_) = 0;
    std::optional<LowDiskSpace> low_ GUARDED_BY(mutex_);
};

// Below this much free space on the file system that where() names, exchange lines are
// left out of the log (the server's own lines and errors are still written), so the log
// never takes the last of the database's disk. A path that cannot be measured (a folder
// not made yet) counts with the log folder's disk; while where() names none, nothing is
// measured. Measured when lines come, at most every intervalMs; one line says when
// exchange lines stop and one when they resume.
struct FreeSpaceFloor {
    qint64 bytes = 0;  // 0: no floor
    std::function<QString()> where;
    // How free space is measured (FreeBytesAt); a test may measure otherwise.
    std::function<std::optional<qint64>(const QString& path)> measure = FreeBytesAt;
    int intervalMs = 5000;
};

// Belongs to the thread that made it (the main thread in the server): every call but
// record() is checked to come from there.
class LogWriter {
public:
    static constexpr qint64 kSizeLimit = 100000000;
    static constexpr int kDefaultLineLimit = 4096;
    static constexpr qint64 kDefaultFolderLimit = 1024LL * 1024 * 1024;

    void setFolder(const QString& folder);
    void setSizeLimit(qint64 bytes);
    // Exchange lines longer than this many characters are cut (CutLogText); 0: never.
    void setLineLimit(int characters);
    // The most the "*.log" files of the folder may hold together; 0: no limit. At each
    // roll-over the oldest files are deleted to make room for the new one, and files roll
    // at a quarter of the limit when that is below the size limit, so the folder stays
    // within it.
    void setFolderLimit(qint64 bytes);
    // The same deletion now (at start), for the current file to grow to its full size.
    void pruneFolder();
    void setFreeSpaceFloor(FreeSpaceFloor floor);
    // Where lines go that cannot be written to the file (null: they are lost), after one
    // line that says why.
    void setFallback(FILE* stream);
    // The current file becomes folder + the name for that time.
    void SetLogFile(const QDateTime& time);
    QString currentFile() const;

    // Appends one line (an empty text only creates or touches the file), then checks the
    // size and moves on to a new file once the limit is passed. Errors lose that line only.
    void write(const QString& text, LogLineKind kind = LogLineKind::Ordinary);
    // The same for several texts in order, with one open and close per file: the line
    // that passes the limit is the last in its file, the next one begins a new file.
    void writeBatch(const QStringList& texts, LogLineKind kind = LogLineKind::Ordinary);

    const LogRecord& record() const { return record_; }

private:
    void fallBack(const QByteArray& lines, int error);
    void writeTexts(const QStringList& texts, LogLineKind kind);
    qint64 rollSize() const;
    void checkFreeSpace();

    ThreadRole owner_;
    QString folder_;
    QString file_;
    qint64 sizeLimit_ = kSizeLimit;
    int lineLimit_ = kDefaultLineLimit;
    qint64 folderLimit_ = kDefaultFolderLimit;
    FILE* fallback_ = nullptr;
    bool failing_ = false;
    FreeSpaceFloor floor_;
    QElapsedTimer sinceCheck_;  // invalid: never measured
    bool leavingOut_ = false;
    LogRecord record_;
};

// The log writer of the running server, for code on the main thread that holds no
// reference to it. The writer's owner installs it for as long as it lives (the app's
// Server does; a test may); while none is installed, a stand-in takes the lines, with no
// file until it is given one.
LogWriter& TheLog();

// Installs a writer as TheLog() until destroyed, then the previous one is back.
class LogInstallation {
public:
    explicit LogInstallation(LogWriter& writer);
    ~LogInstallation();
    LogInstallation(const LogInstallation&) = delete;
    LogInstallation& operator=(const LogInstallation&) = delete;

private:
    LogWriter* previous_;
};

}  // namespace zldr
