// Owns a WinHTTP handle.
#pragma once
#include <windows.h>
#include <winhttp.h>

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

}  // namespace relay
