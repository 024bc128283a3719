#include "process_usage.h"

#include <psapi.h>
#include <winternl.h>

#include <vector>

namespace bench {

// Handle and thread counts from the system's process list: GetProcessHandleCount does not work on
// another process everywhere.
ProcessUsage UsageOf(HANDLE process) {
    ProcessUsage usage{};
    PROCESS_MEMORY_COUNTERS memory{sizeof(memory)};
    GetProcessMemoryInfo(process, &memory, sizeof(memory));
    usage.privateMegabytes = memory.PagefileUsage / 1048576.0;
    std::vector<unsigned char> buffer(4 << 20);
    ULONG needed = 0;
    if (NtQuerySystemInformation(SystemProcessInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed) != 0)
        return usage;
    const DWORD id = GetProcessId(process);
    for (size_t offset = 0;;) {
        const auto& entry = *reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(buffer.data() + offset);
        if (HandleToUlong(entry.UniqueProcessId) == id) {
            usage.handles = entry.HandleCount;
            usage.threads = entry.NumberOfThreads;
            break;
        }
        if (!entry.NextEntryOffset) break;
        offset += entry.NextEntryOffset;
    }
    return usage;
}

}  // namespace bench
