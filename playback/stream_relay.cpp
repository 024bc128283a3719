#include "playback/stream_relay.h"

#include "playback/playlist_rewrite.h"
#include "base/owners.h"
#include "base/text_encoding.h"

#include <windows.h>
#include <urlmon.h>
#include <winhttp.h>

#include <cwctype>
#include <utility>
#include <memory>
#include <vector>

namespace playback {
namespace {

constexpr size_t kMaxPlaylistBytes = 4 * 1024 * 1024;
constexpr std::string_view kPlaylistTypes[] = {"application/vnd.apple.mpegurl", "application/x-mpegurl",
                                               "audio/mpegurl", "audio/x-mpegurl"};

// Owns a WinHTTP handle.
class InternetHandle {
public:
    explicit InternetHandle(HINTERNET handle = nullptr) : handle_(handle) {}
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    InternetHandle& operator=(InternetHandle&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    ~InternetHandle() {
        if (handle_) WinHttpCloseHandle(handle_);
    }
    HINTERNET Get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    HINTERNET handle_;
};

// One WinHTTP session for the process, made on first use, with the engine's own user agent so
// that stream servers see the client they would see without the relay.
HINTERNET Session() {
    static const InternetHandle session([] {
        char agent[512] = "Mozilla/5.0 (Windows NT; Velmo)";
        DWORD size = sizeof(agent);
        if (FAILED(ObtainUserAgentString(0, agent, &size))) lstrcpyA(agent, "Mozilla/5.0 (Windows NT; Velmo)");
        HINTERNET handle = WinHttpOpen(base::AnsiToWide(agent).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
        if (handle) {
            WinHttpSetTimeouts(handle, kRelayConnectTimeoutMs, kRelayConnectTimeoutMs, kRelayReceiveTimeoutMs,
                               kRelayReceiveTimeoutMs);
        }
        return handle;
    }());
    return session.Get();
}

std::optional<std::wstring> QueryText(HINTERNET request, DWORD query, const wchar_t* name = WINHTTP_HEADER_NAME_BY_INDEX) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, query, name, WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, query, name, value.data(), &size, WINHTTP_NO_HEADER_INDEX)) return std::nullopt;
    value.resize(size / sizeof(wchar_t));
    return value;
}

// The Range header among the engine's extra request headers, as a line of its own.
std::wstring RangeLine(const std::wstring& headers) {
    size_t start = 0;
    while (start < headers.size()) {
        size_t end = headers.find(L"\r\n", start);
        if (end == std::wstring::npos) end = headers.size();
        const std::wstring line = headers.substr(start, end - start);
        if (line.size() > 6 && _wcsnicmp(line.c_str(), L"Range:", 6) == 0) return line + L"\r\n";
        start = end + 2;
    }
    return {};
}

void AnswerRelayFailure(PlayerResponse& response, unsigned status, const char* reason, const std::string& why) {
    ResponseHead head;
    head.status = status;
    head.reason = reason;
    head.contentType = "text/plain; charset=utf-8";
    head.otherHeaders = "Cache-Control: no-store\r\nX-Velmo-Relay: unreachable\r\n";
    const std::string body = "relay: " + why + "\n";
    head.contentLength = body.size();
    response.AnswerWhole(std::move(head), body);
}

void AnswerUnreachable(PlayerResponse& response, DWORD error, const std::wstring& upstream) {
    const std::string where = base::WideToAnsi(upstream);
    // Windows says ERROR_WINHTTP_TIMEOUT; Wine passes the socket's WSAETIMEDOUT on.
    if (error == ERROR_WINHTTP_TIMEOUT || error == WSAETIMEDOUT || error == ERROR_TIMEOUT)
        AnswerRelayFailure(response, 504, "Gateway Timeout", "no answer in time from " + where);
    else if (error == ERROR_WINHTTP_REDIRECT_FAILED)
        AnswerRelayFailure(response, 502, "Bad Gateway", "more than " + std::to_string(kRelayMaxRedirects) + " redirects");
    else
        AnswerRelayFailure(response, 502, "Bad Gateway", "cannot reach " + where + " (error " + std::to_string(error) + ")");
}

bool IsPlaylist(const std::string& contentType, const std::wstring& address) {
    const std::string_view type = std::string_view(contentType).substr(0, contentType.find_first_of("; "));
    for (std::string_view known : kPlaylistTypes)
        if (base::EqualsIgnoringAsciiCase(type, known)) return true;
    std::wstring path = address.substr(0, address.find_first_of(L"?#"));
    for (wchar_t& c : path) c = static_cast<wchar_t>(std::towlower(c));
    return (path.size() >= 5 && path.compare(path.size() - 5, 5, L".m3u8") == 0) ||
           (path.size() >= 4 && path.compare(path.size() - 4, 4, L".m3u") == 0);
}

// Opens a request for `address` and sends it, without following redirects; null when the server
// cannot be reached, with `error` saying why (closing the handles would clear GetLastError).
struct OpenRequest {
    InternetHandle connection;
    InternetHandle request;  // closed first
};

std::unique_ptr<OpenRequest> Failed(DWORD& error) {
    error = GetLastError();
    return nullptr;
}

std::unique_ptr<OpenRequest> SendRequest(const std::wstring& address, const std::wstring& range, DWORD& error) {
    error = 0;
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!Session() || !WinHttpCrackUrl(address.c_str(), static_cast<DWORD>(address.size()), 0, &parts)) return Failed(error);
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
        error = ERROR_WINHTTP_UNRECOGNIZED_SCHEME;
        return nullptr;
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";
    auto handles = std::make_unique<OpenRequest>();
    handles->connection = InternetHandle(WinHttpConnect(Session(), host.c_str(), parts.nPort, 0));
    if (!handles->connection) return Failed(error);
    const DWORD secure = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    // The path goes out as the page wrote it: no second escaping.
    handles->request = InternetHandle(WinHttpOpenRequest(handles->connection.Get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                                   WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                   secure | WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY));
    const HINTERNET request = handles->request.Get();
    if (!request) return Failed(error);
    WinHttpSetTimeouts(request, kRelayConnectTimeoutMs, kRelayConnectTimeoutMs, kRelayReceiveTimeoutMs,
                       kRelayReceiveTimeoutMs);
    // The wait for the whole head of the answer has a bound of its own (90 s unless set).
    DWORD headWait = kRelayReceiveTimeoutMs;
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headWait, sizeof(headWait));
    // Redirects are followed here, one by one, so that the address a playlist was found at is known.
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof(never));
    // Nothing of the user's goes to stream servers: no cookies, no credentials.
    DWORD noCookies = WINHTTP_DISABLE_COOKIES;
    WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &noCookies, sizeof(noCookies));
    if (!WinHttpSendRequest(request, range.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : range.c_str(),
                            range.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request, nullptr))
        return Failed(error);
    return handles;
}

}  // namespace

void AnswerFromStreamServer(PlayerResponse& response, const std::wstring& upstream, const std::wstring& requestHeaders) {
    const std::wstring range = RangeLine(requestHeaders);
    std::wstring finalAddress = upstream;
    std::unique_ptr<OpenRequest> handles;
    DWORD status = 0;
    for (int redirects = 0;; ++redirects) {
        DWORD error = 0;
        handles = SendRequest(finalAddress, range, error);
        if (!handles) {
            AnswerUnreachable(response, error, upstream);
            return;
        }
        DWORD size = sizeof(status);
        WinHttpQueryHeaders(handles->request.Get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
        const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        const auto location = redirect ? QueryText(handles->request.Get(), WINHTTP_QUERY_LOCATION) : std::nullopt;
        if (!location) break;
        if (redirects == kRelayMaxRedirects) {
            AnswerUnreachable(response, ERROR_WINHTTP_REDIRECT_FAILED, upstream);
            return;
        }
        finalAddress = base::AnsiToWide(AbsoluteAddress(base::WideToAnsi(*location), base::WideToAnsi(finalAddress)));
        if (response.Abandoned()) return;
    }
    const HINTERNET request = handles->request.Get();
    ResponseHead head;
    head.status = status;
    head.reason = base::WideToAnsi(QueryText(request, WINHTTP_QUERY_STATUS_TEXT).value_or(L""));
    const std::string upstreamType = base::WideToAnsi(QueryText(request, WINHTTP_QUERY_CONTENT_TYPE).value_or(L""));
    // Only a successful answer is a playlist: an error page at a playlist's address is passed on.
    const bool playlist = status >= 200 && status < 300 && IsPlaylist(upstreamType, finalAddress);
    if (const auto contentRange = QueryText(request, WINHTTP_QUERY_CONTENT_RANGE))
        head.otherHeaders += "Content-Range: " + base::WideToAnsi(*contentRange) + "\r\n";
    // Nothing relayed may run as script or show as a page: playlists go out as playlists,
    // everything else as bytes.
    std::vector<char> chunk(64 * 1024);
    if (playlist) {
        head.contentType = "application/vnd.apple.mpegurl";
        head.otherHeaders += "Cache-Control: no-cache\r\n";
        std::string text;
        for (;;) {
            if (response.Abandoned()) return;
            DWORD read = 0;
            if (!WinHttpReadData(request, chunk.data(), static_cast<DWORD>(chunk.size()), &read)) {
                AnswerUnreachable(response, GetLastError(), upstream);
                return;
            }
            if (read == 0) break;
            text.append(chunk.data(), read);
            if (text.size() > kMaxPlaylistBytes) break;  // no playlist a player could use: passed on as it is
        }
        const bool whole = text.size() <= kMaxPlaylistBytes;
        if (whole) {
            if (std::optional<std::string> rewritten = RewritePlaylist(text, base::WideToAnsi(finalAddress)))
                text = std::move(*rewritten);
            head.contentLength = text.size();
            response.AnswerWhole(std::move(head), text);
            return;
        }
        response.Answer(std::move(head));
        response.Append(text.data(), text.size());
    } else {
        head.contentType = "application/octet-stream";
        if (const auto length = QueryText(request, WINHTTP_QUERY_CONTENT_LENGTH))
            head.contentLength = std::wcstoull(length->c_str(), nullptr, 10);
        response.Answer(std::move(head));
    }
    // The body as it arrives: the page gets a segment's first bytes before its last have left the
    // stream server.
    for (;;) {
        if (response.Abandoned()) return;
        DWORD read = 0;
        if (!WinHttpReadData(request, chunk.data(), static_cast<DWORD>(chunk.size()), &read)) {
            response.Fail(INET_E_DOWNLOAD_FAILURE);
            return;
        }
        if (read == 0) break;
        response.Append(chunk.data(), read);
    }
    response.End();
}

}  // namespace playback
