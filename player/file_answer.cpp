#include "player/file_answer.h"

#include "player/player_files.h"
#include "base/owners.h"
#include "base/text_encoding.h"

#include <windows.h>
#include <urlmon.h>

#include <string_view>
#include <vector>

namespace player {
namespace {

constexpr size_t kChunkBytes = 64 * 1024;
// Far beyond a real playlist; a larger one is streamed like any other file.
constexpr unsigned long long kMaxWholeFileBytes = 16ull * 1024 * 1024;

// Reads what the file holds now, up to `limit` bytes; false when a read fails.
bool ReadUpTo(HANDLE file, unsigned long long limit, std::string& bytes) {
    std::vector<char> chunk(kChunkBytes);
    while (bytes.size() < limit) {
        DWORD read = 0;
        if (!ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &read, nullptr)) return false;
        if (read == 0) break;
        bytes.append(chunk.data(), read);
    }
    return true;
}

}  // namespace

void AnswerNotFound(relay::PageAnswer& response) {
    relay::ResponseHead head;
    head.status = 404;
    head.reason = "Not Found";
    head.contentType = "text/plain; charset=utf-8";
    const std::string body = "not found\n";
    head.contentLength = body.size();
    response.AnswerWhole(std::move(head), body);
}

bool FileMemory::Find(const std::wstring& path, unsigned long long size, FILETIME written, std::string& body) {
    std::lock_guard<base::Lock> lock(mutex_);
    for (const Kept& kept : kept_) {
        if (kept.path == path && kept.size == size && CompareFileTime(&kept.written, &written) == 0) {
            body = kept.body;
            return true;
        }
    }
    return false;
}

void FileMemory::Keep(Kept kept) {
    std::lock_guard<base::Lock> lock(mutex_);
    for (Kept& old : kept_) {
        if (old.path == kept.path) {
            old = std::move(kept);
            return;
        }
    }
    kept_.push_back(std::move(kept));
}

void AnswerFromFile(relay::PageAnswer& response, const std::wstring& folder, const std::wstring& file, const wchar_t* type,
                    FileMemory* memory) {
    const std::wstring path = folder + L"\\" + file;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    const DWORD attributes =
        GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ? data.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        const DWORD error = GetLastError();
        if (attributes != INVALID_FILE_ATTRIBUTES || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
            error == ERROR_INVALID_NAME) {
            AnswerNotFound(response);
        } else {
            response.Fail(INET_E_DOWNLOAD_FAILURE);
        }
        return;
    }
    const bool page = file == kPlayerPageFile;
    const bool kept = memory && (page || file == kPlayerPluginFile);
    const unsigned long long statSize = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    if (std::string body; kept && memory->Find(path, statSize, data.ftLastWriteTime, body)) {
        relay::ResponseHead head;
        head.contentType = base::WideToAnsi(type);
        head.contentLength = body.size();
        response.AnswerWhole(std::move(head), body);
        return;
    }
    // Shared for writing and deleting: a segmenter rewrites (or replaces) its playlist while the
    // player reads it, and the player must not stand in its way.
    base::UniqueHandle handle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!handle) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) AnswerNotFound(response);
        else response.Fail(INET_E_DOWNLOAD_FAILURE);  // there, but held by another program: no empty success
        return;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle.Get(), &size)) {
        response.Fail(INET_E_DOWNLOAD_FAILURE);
        return;
    }
    relay::ResponseHead head;
    head.contentType = base::WideToAnsi(type);
    const bool playlist = std::wstring_view(type) == L"application/vnd.apple.mpegurl";
    if (playlist) head.otherHeaders = "Cache-Control: no-cache\r\n";
    if ((kept || page || playlist) && static_cast<unsigned long long>(size.QuadPart) <= kMaxWholeFileBytes) {
        // Read whole, as it stands now, so that its length is exact even while it is rewritten.
        std::string body;
        if (!ReadUpTo(handle.Get(), kMaxWholeFileBytes, body)) {
            response.Fail(INET_E_DOWNLOAD_FAILURE);
            return;
        }
        if (page) {
            const size_t marker = body.find(kRelayWhenNeeded);
            if (marker != std::string::npos) body.replace(marker, sizeof(kRelayWhenNeeded) - 1, kRelayFirst);
        }
        // Kept under the size and time the file had before it was read: a change while it was read
        // makes the next request read it again.
        if (kept) memory->Keep({path, statSize, data.ftLastWriteTime, body});
        head.contentLength = body.size();
        response.AnswerWhole(std::move(head), body);
        return;
    }
    // Other files go out as they are read, up to the size they had when opened.
    const unsigned long long length = static_cast<unsigned long long>(size.QuadPart);
    head.contentLength = length;
    response.Answer(std::move(head));
    std::vector<char> chunk(kChunkBytes);
    unsigned long long sent = 0;
    while (sent < length) {
        if (response.Abandoned()) return;
        DWORD read = 0;
        const DWORD want = static_cast<DWORD>(std::min<unsigned long long>(chunk.size(), length - sent));
        if (!ReadFile(handle.Get(), chunk.data(), want, &read, nullptr)) {
            response.Fail(INET_E_DOWNLOAD_FAILURE);
            return;
        }
        if (read == 0) break;  // it shrank while we read it: what there was
        response.Append(chunk.data(), read);
        sent += read;
    }
    response.End();
}

}  // namespace player
