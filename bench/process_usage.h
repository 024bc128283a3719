#pragma once

#include <windows.h>

namespace bench {

// What a process holds, as the system lists it.
struct ProcessUsage {
    ULONG handles = 0, threads = 0;
    double privateMegabytes = 0;
};

ProcessUsage UsageOf(HANDLE process);

}  // namespace bench
