/*
 * Enforces thread ownership at run time: a call from the wrong thread ends the process.
 */
#include "base/thread_annotations.h"

#include <cstdio>
#include <cstdlib>

namespace zldr {

void ThreadRole::checkThread(const char* what) const {
    if (isCurrent()) return;
    std::fprintf(stderr, "zldrserver: %s called from a thread it does not belong to\n", what);
    std::abort();
}

}  // namespace zldr
