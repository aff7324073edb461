#pragma once
// Log files: one per process start, one line per notice. No handle stays open between
// writes; the lines queued while the writer was busy go out in one open/append/close.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace zldr {

// "dd_mm_yyyy_hh_nn_ss.log"
QString LogFileNameFor(const QDateTime& time);
// "dd.mm.yyyy hh:nn:ss: " + text + CR LF, in the locale's character set.
QByteArray LogLineFor(const QDateTime& time, const QString& text);

// Deletes the "*.log" files (not folders) of the folder last modified at or before
// start minus 14 days. Errors end the listing silently.
void DeleteOldLogs(const QString& folder, const QDateTime& start);

class LogWriter {
public:
    static constexpr qint64 kSizeLimit = 100000000;

    void setFolder(const QString& folder) { folder_ = folder; }
    void setSizeLimit(qint64 bytes) { sizeLimit_ = bytes; }
    // Where lines go that cannot be written to the file (null: they are lost), after one
    // line that says why.
    void setFallback(FILE* stream) { fallback_ = stream; }
    // The current file becomes folder + the name for that time.
    void SetLogFile(const QDateTime& time);
    QString currentFile() const { return file_; }

    // Appends one line (an empty text only creates or touches the file), then checks the
    // size and moves on to a new file once the limit is passed. Errors lose that line only.
    void write(const QString& text);
    // The same for several texts in order, with one open and close per file: the line
    // that passes the limit is the last in its file, the next one begins a new file.
    void writeBatch(const QStringList& texts);

private:
    QString folder_;
    QString file_;
    qint64 sizeLimit_ = kSizeLimit;
    FILE* fallback_ = nullptr;
    bool failing_ = false;

    void fallBack(const QByteArray& lines, int error);
};

// Error lines among the log texts: failed schema steps, rolled back or refused commands,
// listener failures, aborted completions.
bool IsErrorLogText(const QString& text);
// The text with the values of password and PIN tags and settings replaced by "***".
QString MaskSecrets(const QString& text);

// The last error lines the log writer wrote (at most kRecentErrors, oldest first), each
// cut to its first line and masked; safe to read from any thread.
struct LoggedError {
    QDateTime time;
    QString text;
};
inline constexpr int kRecentErrors = 20;
std::vector<LoggedError> RecentLogErrors();
std::int64_t LoggedErrorCount();

// The process's log writer; used on the main thread only.
LogWriter& TheLog();

}  // namespace zldr
