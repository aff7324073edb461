#pragma once
// The settings that bound the log: how long an exchange line may be, how much the log
// folder may hold, and how much room the log leaves on the database's disk.

#include "host/log.h"

#include <QString>

namespace zldr {

// Keys of section fmMain, and their defaults.
inline const char* kLogLineMaxKey = "LOG_LINE_MAX";    // characters; 0: lines whole
inline const char* kLogMaxMbKey = "LOG_MAX_MB";        // megabytes; 0: no limit
inline const char* kLogMinFreeMbKey = "LOG_MIN_FREE_MB";  // megabytes; 0: no floor
inline constexpr qint64 kDefaultLogMinFreeMb = 512;

// The file system the free-space floor watches: the embedded database's folder; on SQL
// Server, whose files are elsewhere, the log folder's own. Empty until the connection
// parameters are set.
QString DatabaseFileSystemPath();

// Gives the writer the three settings (a value that is not a whole number from 0 up
// keeps its default, with a log line that says so), then deletes the oldest files of the
// folder beyond its limit. On the writer's thread, once its folder and file are set.
void ConfigureLogFromSettings(LogWriter& log);

}  // namespace zldr
