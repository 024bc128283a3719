// Locks and a condition for data shared between threads, on the system's own primitives.
// Not std::mutex: with MinGW-w64's thread library a mutex that ever had to wait holds an event
// handle, which only pthread_mutex_destroy closes, and std::mutex is never destroyed that way; so
// every short-lived object with a mutex that met contention (a relayed request's answer, say)
// left a handle and a little memory behind for the rest of the run.
#pragma once
#include <windows.h>

#include <mutex>

namespace base {

// A slim reader/writer lock taken exclusively: nothing to close, usable with std::lock_guard and
// std::unique_lock.
class Lock {
public:
    Lock() = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    void lock() { AcquireSRWLockExclusive(&lock_); }
    bool try_lock() { return TryAcquireSRWLockExclusive(&lock_) != 0; }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }
    SRWLOCK* Native() { return &lock_; }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};

// A lock its holder may take again (a critical section, deleted with its owner).
class RecursiveLock {
public:
    RecursiveLock() { InitializeCriticalSection(&section_); }
    ~RecursiveLock() { DeleteCriticalSection(&section_); }
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void lock() { EnterCriticalSection(&section_); }
    bool try_lock() { return TryEnterCriticalSection(&section_) != 0; }
    void unlock() { LeaveCriticalSection(&section_); }

private:
    CRITICAL_SECTION section_;
};

// A condition waited on with a Lock held.
class Condition {
public:
    Condition() = default;
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    template <typename Predicate>
    void Wait(std::unique_lock<Lock>& held, Predicate ready) {
        while (!ready()) SleepConditionVariableSRW(&condition_, held.mutex()->Native(), INFINITE, 0);
    }
    void NotifyAll() { WakeAllConditionVariable(&condition_); }

private:
    CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};

}  // namespace base
