#pragma once

#include <windows.h>

#include <map>
#include <string>

namespace bench {

// What a process holds, as the system lists it.
struct ProcessUsage {
    ULONG handles = 0, threads = 0;
    double privateMegabytes = 0;
};

ProcessUsage UsageOf(HANDLE process);

// The handles a process has open, by type, found by duplicating every handle value it could hold
// (needs PROCESS_DUP_HANDLE). Where the system's count is the size of a table rather than the
// handles in it (Wine's), this is the count.
std::map<std::wstring, int> OpenHandlesByType(HANDLE process);

}  // namespace bench
