/*
 * Keeps guide files on disk under names made from their addresses, and tells by write time whether
 * a copy is still recent. A download lands beside the kept copy as ".new"; the caller then moves
 * it into place or discards it, so the old copy stays usable until the move.
 */
#include "relay/guide_copies.h"

#include "relay/list_fetch.h"
#include "base/file_io.h"

#include <windows.h>

#include <cstdint>
#include <cwchar>

namespace relay {

std::wstring KeptGuidesFolder() {
    const std::wstring local = base::LocalDataDirectory();
    if (local.empty()) return {};
    const std::wstring folder = local + L"\\guides";
    // A folder left by an earlier run is accepted; other failures give an empty path.
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return {};
    return folder;
}

std::wstring KeptGuidePath(const std::wstring& folder, const std::wstring& address) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const wchar_t c : address) {
        // Low byte first. The result must stay the same between runs, or kept copies are no longer
        // found.
        for (const unsigned byte : {static_cast<unsigned>(c) & 0xFF, static_cast<unsigned>(c) >> 8}) {
            hash ^= byte;
            hash *= 0x100000001b3ull;
        }
    }
    wchar_t name[32];
    swprintf(name, 32, L"%016llx.guide", static_cast<unsigned long long>(hash));
    return folder + L"\\" + name;
}

bool IsFresh(const std::wstring& path, int hours) {
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes)) return false;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const auto ticks = [](const FILETIME& time) {
        return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    // In 100-nanosecond ticks: 2 hours are 72,000,000,000, and a copy exactly that old is no
    // longer fresh.
    const unsigned long long written = ticks(attributes.ftLastWriteTime), current = ticks(now);
    // A copy dated in the future (a clock set back) is taken as old.
    return written <= current && current - written < static_cast<unsigned long long>(hours) * 3600ull * 10000000ull;
}

bool FetchGuideBeside(const std::wstring& address, const std::wstring& path) {
    return FetchToFile(address, path + L".new", kMaxGuideBytes);
}

bool ReplaceWithFetched(const std::wstring& path) {
    const std::wstring fetched = path + L".new";
    if (MoveFileExW(fetched.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    // The kept copy remains; only the download is lost.
    DeleteFileW(fetched.c_str());
    return false;
}

void DiscardFetched(const std::wstring& path) { DeleteFileW((path + L".new").c_str()); }

}  // namespace relay
