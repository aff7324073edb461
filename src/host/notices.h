#pragma once
// Notices from any thread to the main window core, which handles them on the main thread
// one at a time; the sender waits until its notice has been handled.

#include <QString>

#include <functional>

namespace zldr {

// Writes text as one time-stamped line of the current log file. Dropped silently while
// no log window exists.
void LogNotice(const QString& text);

// "YES" or "NO" from the schema worker: sets or clears the database-available flag.
void DatabaseStateNotice(const QString& state);

// True once the main window core has registered itself as the log window.
bool LogWindowExists();

// Runs fn on the main thread and waits for it. Returns false, without running fn, when
// there is no main window (yet, or any longer). Called on the main thread it runs at once.
bool CallOnMainThread(const std::function<void()>& fn);

}  // namespace zldr
