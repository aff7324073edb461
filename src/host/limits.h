#pragma once
// The process's open-file limit: each terminal connection and each database connection
// holds handles of its own.

namespace zldr {

// Raises the soft limit to the hard one (done once at start); returns the soft limit.
int RaiseOpenFileLimit();
int OpenFileLimit();

}  // namespace zldr
