// Work handed to the system's thread pool, so that no thread of the program's own is started per
// request.
#pragma once
#include <windows.h>

#include <functional>
#include <memory>
#include <new>

namespace base {

inline void CALLBACK RunQueuedWork(PTP_CALLBACK_INSTANCE, void* context) {
    std::unique_ptr<std::function<void()>> taken(static_cast<std::function<void()>*>(context));
    (*taken)();
}

// Runs `work` on a thread of the process's default thread pool; false when it could not be queued
// (then it never runs).
inline bool RunOnThreadPool(std::function<void()> work) {
    auto* queued = new (std::nothrow) std::function<void()>(std::move(work));
    if (!queued) return false;
    if (TrySubmitThreadpoolCallback(RunQueuedWork, queued, nullptr)) return true;
    delete queued;
    return false;
}

inline void CALLBACK RunTimedWork(PTP_CALLBACK_INSTANCE, void* context, PTP_TIMER timer) {
    std::unique_ptr<std::function<void()>> taken(static_cast<std::function<void()>*>(context));
    // Freed once this callback returns (a timer may be closed from its own callback).
    CloseThreadpoolTimer(timer);
    (*taken)();
}

// Runs `work` once on the pool after `delayMs`; false when it could not be set (then it never runs).
inline bool RunOnThreadPoolAfter(DWORD delayMs, std::function<void()> work) {
    auto* queued = new (std::nothrow) std::function<void()>(std::move(work));
    if (!queued) return false;
    PTP_TIMER timer = CreateThreadpoolTimer(RunTimedWork, queued, nullptr);
    if (!timer) {
        delete queued;
        return false;
    }
    // Relative due times are negative, in 100-ns units.
    ULARGE_INTEGER due;
    due.QuadPart = static_cast<ULONGLONG>(-static_cast<LONGLONG>(delayMs) * 10000);
    FILETIME dueTime{due.LowPart, due.HighPart};
    SetThreadpoolTimer(timer, &dueTime, 0, 0);
    return true;
}

}  // namespace base
