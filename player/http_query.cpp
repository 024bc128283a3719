/*
 * Answers WinINet-style header queries from a stored response head instead of a live connection.
 * The option word is split into modifier flags and a query number, the number picks a text value,
 * and that value is copied out either as text or as a binary integer. Refusals past the check for
 * a null size go through one helper, which sets the thread's last error and returns the same code
 * as an HRESULT. The caller's size is both input and output, so the order in which it is read and
 * changed matters.
 */
#include "player/http_query.h"

#include <wininet.h>

#include <cstring>
#include <string>

namespace player {
namespace {

// The header name of a query that names one header.
const char* HeaderOfQuery(DWORD query) {
    switch (query) {
        case HTTP_QUERY_CONTENT_TYPE: return "Content-Type";
        case HTTP_QUERY_CONTENT_LENGTH: return "Content-Length";
        case HTTP_QUERY_CACHE_CONTROL: return "Cache-Control";
        case HTTP_QUERY_CONTENT_ENCODING: return "Content-Encoding";
        case HTTP_QUERY_CONTENT_RANGE: return "Content-Range";
        case HTTP_QUERY_LAST_MODIFIED: return "Last-Modified";
        case HTTP_QUERY_ETAG: return "ETag";
        case HTTP_QUERY_ACCEPT_RANGES: return "Accept-Ranges";
        case HTTP_QUERY_LOCATION: return "Location";
        case HTTP_QUERY_EXPIRES: return "Expires";
        case HTTP_QUERY_PRAGMA: return "Pragma";
        case HTTP_QUERY_X_CONTENT_TYPE_OPTIONS: return "X-Content-Type-Options";
        default: return nullptr;
    }
}

// Each line ends in a zero byte, and the list in one more.
std::string ZeroSeparated(const std::string& raw) {
    // The input must end in a blank line, since the last two characters are cut off unchecked.
    // "A\r\nB\r\n\r\n" has 8 characters, so the loop stops at 6 and yields "A\0B\0"; the closing
    // extra zero is the string's own terminator, copied with the text later.
    std::string lines;
    const size_t end = raw.size() - 2;  // the blank line
    for (size_t start = 0; start < end;) {
        const size_t lineEnd = raw.find("\r\n", start);
        lines.append(raw, start, lineEnd - start);
        lines.push_back('\0');
        start = lineEnd + 2;
    }
    return lines;
}

HRESULT Failure(DWORD error, void* buffer, DWORD* size) {
    // When the buffer is too small, the size already holds the needed length, so clearing that
    // many bytes would write past the buffer's end.
    if (buffer && size && error != ERROR_INSUFFICIENT_BUFFER) std::memset(buffer, 0, *size);
    SetLastError(error);
    return HRESULT_FROM_WIN32(error);
}

}  // namespace

HRESULT AnswerHttpQuery(const std::optional<relay::ResponseHead>& head, DWORD option, void* buffer, DWORD* size, DWORD* index) {
    if (!size) return E_POINTER;
    const DWORD modifiers = option & HTTP_QUERY_MODIFIER_FLAGS_MASK;
    const DWORD numeric = modifiers & (HTTP_QUERY_FLAG_NUMBER | HTTP_QUERY_FLAG_NUMBER64);
    // The request's own headers and dates as SYSTEMTIME are not kept; coalescing changes nothing
    // where each header is there once.
    if (modifiers & (HTTP_QUERY_FLAG_REQUEST_HEADERS | HTTP_QUERY_FLAG_SYSTEMTIME) ||
        numeric == (HTTP_QUERY_FLAG_NUMBER | HTTP_QUERY_FLAG_NUMBER64))
        return Failure(ERROR_HTTP_INVALID_QUERY_REQUEST, buffer, size);
    if (!head) return Failure(ERROR_INTERNET_INCORRECT_HANDLE_STATE, buffer, size);
    // Each header is there once: asking for a later occurrence finds none.
    if (index && *index > 0) return Failure(ERROR_HTTP_HEADER_NOT_FOUND, buffer, size);
    std::optional<std::string> value;
    const DWORD query = option & HTTP_QUERY_HEADER_MASK;
    switch (query) {
        case HTTP_QUERY_STATUS_CODE: value = std::to_string(head->status); break;
        case HTTP_QUERY_STATUS_TEXT: value = head->reason; break;
        case HTTP_QUERY_VERSION: value = "HTTP/1.1"; break;
        case HTTP_QUERY_RAW_HEADERS_CRLF: value = head->RawHeaders(); break;
        case HTTP_QUERY_RAW_HEADERS: value = ZeroSeparated(head->RawHeaders()); break;
        case HTTP_QUERY_CUSTOM:
            if (!buffer) return Failure(ERROR_INVALID_PARAMETER, buffer, size);
            // The buffer carries the header name in and the value out, so the name is copied
            // before anything is written. The size bounds the scan for its terminator.
            value = head->Header(std::string(static_cast<const char*>(buffer), strnlen(static_cast<const char*>(buffer), *size)));
            break;
        default:
            if (const char* name = HeaderOfQuery(query)) value = head->Header(name);
            else return Failure(ERROR_HTTP_INVALID_QUERY_REQUEST, buffer, size);
    }
    if (!value) return Failure(ERROR_HTTP_HEADER_NOT_FOUND, buffer, size);
    if (numeric) {
        const DWORD width = numeric == HTTP_QUERY_FLAG_NUMBER64 ? sizeof(ULONGLONG) : sizeof(DWORD);
        if (!buffer || *size < width) {
            *size = width;
            return Failure(ERROR_INSUFFICIENT_BUFFER, buffer, size);
        }
        const ULONGLONG number = std::strtoull(value->c_str(), nullptr, 10);
        if (width == sizeof(DWORD)) {
            const DWORD narrow = static_cast<DWORD>(number);
            std::memcpy(buffer, &narrow, sizeof(narrow));
        } else {
            std::memcpy(buffer, &number, sizeof(number));
        }
        *size = width;
    } else {
        // The terminator needs room too: "200" fails with 3 bytes and reports 4, while with 4
        // bytes it succeeds and reports 3, the length without the terminator.
        if (!buffer || *size <= value->size()) {
            *size = static_cast<DWORD>(value->size() + 1);
            return Failure(ERROR_INSUFFICIENT_BUFFER, buffer, size);
        }
        std::memcpy(buffer, value->c_str(), value->size() + 1);
        *size = static_cast<DWORD>(value->size());
    }
    // Moves on only after success, so a caller looping over occurrences gets "not found" next
    // time.
    if (index) ++*index;
    return S_OK;
}

}  // namespace player
