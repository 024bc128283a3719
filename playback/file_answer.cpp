#include "playback/file_answer.h"

#include "playback/player_files.h"
#include "base/owners.h"
#include "base/text_encoding.h"

#include <windows.h>
#include <urlmon.h>

#include <string_view>
#include <vector>

namespace playback {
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

void AnswerNotFound(PlayerResponse& response) {
    ResponseHead head;
    head.status = 404;
    head.reason = "Not Found";
    head.contentType = "text/plain; charset=utf-8";
    const std::string body = "not found\n";
    head.contentLength = body.size();
    response.AnswerWhole(std::move(head), body);
}

void AnswerFromFile(PlayerResponse& response, const std::wstring& folder, const std::wstring& file, const wchar_t* type) {
    const std::wstring path = folder + L"\\" + file;
    const DWORD attributes = GetFileAttributesW(path.c_str());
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
    ResponseHead head;
    head.contentType = base::WideToAnsi(type);
    const bool page = file == kPlayerPageFile;
    const bool playlist = std::wstring_view(type) == L"application/vnd.apple.mpegurl";
    if (playlist) head.otherHeaders = "Cache-Control: no-cache\r\n";
    if ((page || playlist) && static_cast<unsigned long long>(size.QuadPart) <= kMaxWholeFileBytes) {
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

}  // namespace playback
