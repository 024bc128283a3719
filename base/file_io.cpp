/*
 * Reads files through Win32 handles, finds the program's folders and replaces a file by way of a
 * temporary one. UniqueHandle turns a failed open into null, so one test covers it, and early
 * returns close the file. ReadWholeFile gathers everything in one buffer, while SequentialFile
 * leaves buffer and pace to its caller.
 */
#include "base/file_io.h"

#include "base/owners.h"

#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <new>

namespace base {

std::string ReadWholeFile(const std::wstring& path) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return {};
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart <= 0) return {};
    // Checked before the cast to size_t, which could cut a 64-bit size in a 32-bit build.
    if (static_cast<unsigned long long>(size.QuadPart) > std::string().max_size()) return {};
    std::string bytes;
    try {
        bytes.resize(static_cast<size_t>(size.QuadPart));
    } catch (const std::bad_alloc&) {
        return {};  // out of memory: the file counts as unreadable
    }
    size_t done = 0;
    while (done < bytes.size()) {
        // ReadFile counts in a DWORD, so large files take several turns: 40 MiB is read as 16, 16
        // and 8.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 24));
        DWORD read = 0;
        if (!ReadFile(file.Get(), bytes.data() + done, chunk, &read, nullptr)) return {};
        if (read == 0) break;  // the file shrank while we read it
        done += read;
    }
    // Drops the zeros left at the end when fewer bytes came than the size promised.
    bytes.resize(done);
    return bytes;
}

SequentialFile::SequentialFile(const std::wstring& path)
    : file_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                        nullptr)) {
    LARGE_INTEGER size{};
    if (file_ && GetFileSizeEx(file_.Get(), &size) && size.QuadPart > 0) size_ = static_cast<unsigned long long>(size.QuadPart);
}

bool SequentialFile::Read(char* buffer, size_t size, size_t& read) {
    read = 0;
    if (!file_) return false;
    DWORD got = 0;
    // A request above 1 GiB is clipped, so a short read does not mean the end; only `read` at 0
    // does.
    if (!ReadFile(file_.Get(), buffer, static_cast<DWORD>(std::min<size_t>(size, 1u << 30)), &got, nullptr)) return false;
    read = got;
    return true;
}

std::wstring RunDirectory() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A path that was cut returns the full buffer size, so only a smaller length is complete;
        // otherwise the buffer doubles, from 260 to 520 and on.
        if (length < path.size()) { path.resize(length); break; }
        path.resize(path.size() * 2);
    }
    const size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring LocalDataDirectory() {
    PWSTR local = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local))) return {};
    std::wstring directory = std::wstring(local) + L"\\Velmo";
    CoTaskMemFree(local);
    if (!CreateDirectoryW(directory.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return {};
    return directory;
}

bool ReplaceFile(const std::wstring& path, std::string_view bytes) {
    // Beside the target, the file is on the same volume, as a move without copying needs.
    const std::wstring temporary = path + L".new";
    {
        UniqueHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return false;
        size_t written = 0;
        while (written < bytes.size()) {
            const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - written, 1u << 30));
            DWORD wrote = 0;
            if (!WriteFile(file.Get(), bytes.data() + written, chunk, &wrote, nullptr) || wrote == 0) {
                // The file was opened without delete sharing, so its handle must be closed before
                // it can be deleted.
                file.Reset();
                DeleteFileW(temporary.c_str());
                return false;
            }
            written += wrote;
        }
        // Flushed before the rename, so that the final name does not come to stand for data not
        // yet on disk.
        if (!FlushFileBuffers(file.Get())) {
            file.Reset();
            DeleteFileW(temporary.c_str());
            return false;
        }
    }
    if (MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    DeleteFileW(temporary.c_str());
    return false;
}

}  // namespace base
