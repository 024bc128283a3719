// A WinHTTP handle's owner, and the reading of an answer's headers.
#pragma once
#include <windows.h>
#include <winhttp.h>

#include <optional>
#include <string>
#include <utility>

namespace relay {

class InternetHandle {
public:
    explicit InternetHandle(HINTERNET handle = nullptr) : handle_(handle) {}
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    InternetHandle& operator=(InternetHandle&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    // Closing is how a request in progress is ended: WinHTTP reports its end on the status
    // callback (HANDLE_CLOSING), maybe from inside this call.
    void Close() {
        if (HINTERNET handle = std::exchange(handle_, nullptr)) WinHttpCloseHandle(handle);
    }
    ~InternetHandle() { Close(); }
    HINTERNET Get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    HINTERNET handle_;
};


// One header's value; `index`, when given, names which of several and moves on past it.
inline std::optional<std::wstring> QueryText(HINTERNET request, DWORD query, const wchar_t* name = WINHTTP_HEADER_NAME_BY_INDEX,
                                      DWORD* index = WINHTTP_NO_HEADER_INDEX) {
    DWORD size = 0;
    DWORD probe = index ? *index : 0;
    WinHttpQueryHeaders(request, query, name, WINHTTP_NO_OUTPUT_BUFFER, &size, index ? &probe : WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, query, name, value.data(), &size, index)) return std::nullopt;
    value.resize(size / sizeof(wchar_t));
    return value;
}

}  // namespace relay
