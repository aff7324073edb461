#pragma once
// Which lock guards which field, and which thread may call what, stated in the code.
// clang checks the annotations at compile time (-Wthread-safety, on in every clang build
// of the project); with other compilers they are empty.
//
//   mutable Mutex mutex_;
//   int count_ GUARDED_BY(mutex_) = 0;
//   void bump() EXCLUDES(mutex_) { MutexLock lock(mutex_); ++count_; }
//
// std::mutex carries no annotations in libstdc++, hence the small wrappers below.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#if defined(__clang__)
#define ZLDR_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZLDR_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ZLDR_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ZLDR_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ZLDR_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ZLDR_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) ZLDR_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) ZLDR_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) ZLDR_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) ZLDR_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZLDR_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ZLDR_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) ZLDR_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) ZLDR_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) ZLDR_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS ZLDR_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace zldr {

class CAPABILITY("mutex") Mutex {
public:
    void lock() ACQUIRE() { m_.lock(); }
    void unlock() RELEASE() { m_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }
    // For condition variables: they need the std::mutex itself.
    std::mutex& native() { return m_; }

private:
    std::mutex m_;
};

class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& m) ACQUIRE(m) : lock_(m.native()) {}
    ~MutexLock() RELEASE() {}
    // Waits on cv with the lock released meanwhile; it is held again on return.
    template <typename Predicate>
    void wait(std::condition_variable& cv, Predicate ready) {
        cv.wait(lock_, std::move(ready));
    }
    template <typename Rep, typename Period, typename Predicate>
    bool waitFor(std::condition_variable& cv, const std::chrono::duration<Rep, Period>& d, Predicate ready) {
        return cv.wait_for(lock_, d, std::move(ready));
    }
    template <typename Clock, typename Duration, typename Predicate>
    bool waitUntil(std::condition_variable& cv, const std::chrono::time_point<Clock, Duration>& t,
                   Predicate ready) {
        return cv.wait_until(lock_, t, std::move(ready));
    }

private:
    std::unique_lock<std::mutex> lock_;
};

// The thread an object belongs to, for rules of the form "only on the main thread":
// checkThread() aborts with a clear message when called from another one.
class CAPABILITY("thread") ThreadRole {
public:
    ThreadRole() : owner_(std::this_thread::get_id()) {}
    // Moves the role to the calling thread (an object made on one thread, run on another).
    void adoptCurrentThread() { owner_ = std::this_thread::get_id(); }
    bool isCurrent() const { return owner_ == std::this_thread::get_id(); }
    void checkThread(const char* what) const ASSERT_CAPABILITY(this);

private:
    std::thread::id owner_;
};

}  // namespace zldr
