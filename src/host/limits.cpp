/*
 * Queries and raises the process's descriptor limit, reporting 1024 when the system query fails.
 */
#include "host/limits.h"

#include <sys/resource.h>

#include <climits>

namespace zldr {

namespace {
// Unlimited or oversized values become INT_MAX, as a plain cast could go negative.
int asInt(rlim_t v) { return v == RLIM_INFINITY || v > rlim_t(INT_MAX) ? INT_MAX : int(v); }
}  // namespace

int RaiseOpenFileLimit() {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return 1024;
    if (r.rlim_cur < r.rlim_max) {
        rlimit raised = r;
        raised.rlim_cur = r.rlim_max;
        // A refused raise leaves r, and so the result, at the old soft limit.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) r = raised;
    }
    return asInt(r.rlim_cur);
}

int OpenFileLimit() {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return 1024;
    return asInt(r.rlim_cur);
}

}  // namespace zldr
