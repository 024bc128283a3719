// Prints what each running process of the given image name holds, one line each:
// "PID HANDLES THREADS PRIVATE_MB". For benchmarks that watch a program from outside (the soak).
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
        base::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, entry.th32ProcessID));
        if (!process) continue;
        const bench::ProcessUsage usage = bench::UsageOf(process.Get());
        std::printf("%lu %lu %lu %.1f\n", entry.th32ProcessID, usage.handles, usage.threads, usage.privateMegabytes);
        ++found;
    }
    return found ? 0 : 1;
}
