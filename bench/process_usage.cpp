#include "process_usage.h"

#include <psapi.h>
#include <winternl.h>

#include <vector>

#include <map>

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

namespace bench {

std::map<std::wstring, int> OpenHandlesByType(HANDLE process) {
    std::map<std::wstring, int> types;
    // Handle values are multiples of 4; a program of ours holds a few hundred, Windows lists
    // values well past the count where many were closed: 64k values covers both.
    for (ULONG_PTR value = 4; value < 4 * 65536; value += 4) {
        HANDLE copy = nullptr;
        if (!DuplicateHandle(process, reinterpret_cast<HANDLE>(value), GetCurrentProcess(), &copy, 0, FALSE,
                             DUPLICATE_SAME_ACCESS))
            continue;
        alignas(8) unsigned char buffer[1024];
        ULONG length = 0;
        std::wstring name = L"?";
        if (NtQueryObject(copy, ObjectTypeInformation, buffer, sizeof(buffer), &length) == 0) {
            const auto& info = *reinterpret_cast<const PUBLIC_OBJECT_TYPE_INFORMATION*>(buffer);
            name.assign(info.TypeName.Buffer, info.TypeName.Length / sizeof(wchar_t));
        }
        CloseHandle(copy);
        ++types[name];
    }
    return types;
}

}  // namespace bench
