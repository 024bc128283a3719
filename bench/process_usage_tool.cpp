// Prints what each running process of the given image name holds, one line each:
// "PID HANDLES THREADS PRIVATE_MB Type=count ...", HANDLES being the handles found open by type.
// For benchmarks that watch a program from outside (the soak).
// Usage: process_usage.exe IMAGE_NAME
#include "process_usage.h"

#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>

#include "base/owners.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: process_usage.exe IMAGE_NAME\n");
        return 2;
    }
    base::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{sizeof(entry)};
    int found = 0;
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more; more = Process32NextW(snapshot.Get(), &entry)) {
        if (_wcsicmp(entry.szExeFile, argv[1]) != 0) continue;
        base::UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_DUP_HANDLE, FALSE, entry.th32ProcessID));
        if (!process) continue;
        const bench::ProcessUsage usage = bench::UsageOf(process.Get());
        const auto types = bench::OpenHandlesByType(process.Get());
        int open = 0;
        for (const auto& [name, count] : types) open += count;
        std::printf("%lu %d %lu %.1f", entry.th32ProcessID, open, usage.threads, usage.privateMegabytes);
        for (const auto& [name, count] : types) std::printf(" %ls=%d", name.c_str(), count);
        std::printf("\n");
        ++found;
    }
    return found ? 0 : 1;
}
