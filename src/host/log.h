#pragma once
// Log files: one per process start, one line per notice. No handle stays open between
// writes; the lines queued while the writer was busy go out in one open/append/close.

#include "base/thread_annotations.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <vector>

namespace zldr {

// "dd_mm_yyyy_hh_nn_ss.log"
QString LogFileNameFor(const QDateTime& time);
// "dd.mm.yyyy hh:nn:ss: " + text + CR LF, in the locale's character set.
QByteArray LogLineFor(const QDateTime& time, const QString& text);

// Deletes the "*.log" files (not folders) of the folder last modified at or before
// start minus 14 days. Errors end the listing silently.
void DeleteOldLogs(const QString& folder, const QDateTime& start);

// What a line counts as, beside its text. An ordinary line is an error when its text says
// so (IsErrorLogText). A probe miss is the schema worker's probe of a table or column that
// is not there yet: it reads like an error ("Ошибка обновления …") and stays in the log,
// but on a new database it is how the schema is built, so it is counted apart.
enum class LogLineKind { Ordinary, ProbeMiss };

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

// What a writer has written that the status page shows: the last error lines (each cut
// to its first line and masked) and the counts since the writer was made. Read from any
// thread.
class LogRecord {
public:
    void note(const QDateTime& time, const QString& text, LogLineKind kind) EXCLUDES(mutex_);

    std::vector<LoggedError> recentErrors() const EXCLUDES(mutex_);  // oldest first
    std::int64_t errorCount() const EXCLUDES(mutex_);
    std::int64_t probeMissCount() const EXCLUDES(mutex_);

private:
    mutable Mutex mutex_;
    std::deque<LoggedError> recent_ GUARDED_BY(mutex_);
    std::int64_t errors_ GUARDED_BY(mutex_) = 0;
    std::int64_t probeMisses_ GUARDED_BY(mutex_) = 0;
};

// Belongs to the thread that made it (the main thread in the server): every call but
// record() is checked to come from there.
class LogWriter {
public:
    static constexpr qint64 kSizeLimit = 100000000;

    void setFolder(const QString& folder);
    void setSizeLimit(qint64 bytes);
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

    ThreadRole owner_;
    QString folder_;
    QString file_;
    qint64 sizeLimit_ = kSizeLimit;
    FILE* fallback_ = nullptr;
    bool failing_ = false;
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
