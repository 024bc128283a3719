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

}  // namespace base
