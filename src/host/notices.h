#pragma once
// Notices from any thread to the main window core, which handles them on its own thread
// one after the other; each sender waits until its own notice has been handled. The core
// installs itself as the sink; without one (before it exists, after it is gone) notices
// are dropped silently.

#include "host/log.h"

#include <QString>
#include <QStringList>

namespace zldr {

class NoticeSink {
public:
    virtual ~NoticeSink() = default;
    // On the sink's thread: log texts in the order they arrived, each to become one line.
    virtual void writeLog(const QStringList& texts) = 0;
    // The same for texts of one kind; a sink that does not tell the kinds apart writes
    // them as ordinary lines.
    virtual void writeLines(const QStringList& texts, LogLineKind kind) {
        (void)kind;
        writeLog(texts);
    }
    // On the sink's thread: "YES" or "NO" from the schema worker.
    virtual void databaseState(const QString& state) = 0;
};

// Called on the sink's thread (the main thread). Null removes the sink: senders still
// waiting are released, their notices dropped.
void InstallNoticeSink(NoticeSink* sink);
bool LogWindowExists();

// Writes text as one time-stamped line of the current log file. From the sink's own
// thread the line is written at once.
void LogNotice(const QString& text, LogLineKind kind = LogLineKind::Ordinary);
// "YES" or "NO" from the schema worker: sets or clears the database-available flag.
void DatabaseStateNotice(const QString& state);

}  // namespace zldr
