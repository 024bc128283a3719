#include "playback/stream_relay.h"

#include "playback/playlist_rewrite.h"
#include "playback/relay_proxy.h"
#include "base/owners.h"
#include "base/text_encoding.h"

#include <windows.h>
#include <urlmon.h>
#include <winhttp.h>

#include <utility>
#include <memory>
#include <vector>

namespace playback {
namespace {

constexpr size_t kMaxPlaylistBytes = 4 * 1024 * 1024;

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

void AnswerRelayFailure(PlayerResponse& response, unsigned status, const char* reason, const std::string& why,
                        const char* verdict = "unreachable") {
    ResponseHead head;
    head.status = status;
    head.reason = reason;
    head.contentType = "text/plain; charset=utf-8";
    head.otherHeaders =
        std::string("Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nX-Velmo-Relay: ") + verdict + "\r\n";
    const std::string body = "relay: " + why + "\n";
    head.contentLength = body.size();
    response.AnswerWhole(std::move(head), body);
}

void AnswerUnreachable(PlayerResponse& response, DWORD error, const std::wstring& upstream, bool viaProxy) {
    const std::string where = base::WideToUtf8(upstream);
    // Through a proxy, WinHTTP connects to the proxy alone: a connection that fails is the proxy's.
    if (viaProxy && (error == ERROR_WINHTTP_CANNOT_CONNECT || error == ERROR_WINHTTP_NAME_NOT_RESOLVED ||
                     error == ERROR_WINHTTP_CONNECTION_ERROR)) {
        AnswerRelayFailure(response, 502, "Bad Gateway", "the proxy cannot be reached (error " + std::to_string(error) + ")",
                           "proxy-unreachable");
        return;
    }
    // Windows says ERROR_WINHTTP_TIMEOUT; Wine passes the socket's WSAETIMEDOUT on.
    if (error == ERROR_WINHTTP_TIMEOUT || error == WSAETIMEDOUT || error == ERROR_TIMEOUT)
        AnswerRelayFailure(response, 504, "Gateway Timeout", "no answer in time from " + where);
    else if (error == ERROR_WINHTTP_REDIRECT_FAILED)
        AnswerRelayFailure(response, 502, "Bad Gateway", "more than " + std::to_string(kRelayMaxRedirects) + " redirects");
    else
        AnswerRelayFailure(response, 502, "Bad Gateway", "cannot reach " + where + " (error " + std::to_string(error) + ")");
}

// An address as it goes on the wire: characters beyond ASCII as percent-encoded UTF-8 (never
// through the ANSI code page, which turns what it cannot hold into "?"), spaces and controls
// escaped, everything else as the page wrote it.
std::wstring WireAddress(const std::wstring& address) {
    const std::string utf8 = base::WideToUtf8(address);
    std::wstring wire;
    wire.reserve(utf8.size());
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : utf8) {
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' || c == '{' ||
            c == '|' || c == '}') {
            wire += L'%';
            wire += static_cast<wchar_t>(kHex[c >> 4]);
            wire += static_cast<wchar_t>(kHex[c & 15]);
        } else {
            wire += static_cast<wchar_t>(c);
        }
    }
    return wire;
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

std::unique_ptr<OpenRequest> SendRequest(const std::wstring& address, const std::wstring& range, DWORD& error,
                                         bool& viaProxy) {
    error = 0;
    const ProxyChoice proxy = UserProxyFor(address);
    viaProxy = !proxy.proxy.empty();
    const HINTERNET session = RelaySession(proxy);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    const std::wstring wire = WireAddress(address);
    if (!session || !WinHttpCrackUrl(wire.c_str(), static_cast<DWORD>(wire.size()), 0, &parts)) return Failed(error);
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
        error = ERROR_WINHTTP_UNRECOGNIZED_SCHEME;
        return nullptr;
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";
    auto handles = std::make_unique<OpenRequest>();
    handles->connection = InternetHandle(WinHttpConnect(session, host.c_str(), parts.nPort, 0));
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
    // Nothing of the user's goes to stream servers: no sign-in with the user's credentials. The
    // session's own cookies (kept in memory for the run, per server) do go back, as servers that
    // hand one out with a playlist want it with the segments.
    DWORD noAutomaticSignIn = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
    WinHttpSetOption(request, WINHTTP_OPTION_AUTOLOGON_POLICY, &noAutomaticSignIn, sizeof(noAutomaticSignIn));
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
    bool viaProxy = false;
    for (int redirects = 0;; ++redirects) {
        DWORD error = 0;
        handles = SendRequest(finalAddress, range, error, viaProxy);
        if (!handles) {
            AnswerUnreachable(response, error, upstream, viaProxy);
            return;
        }
        DWORD size = sizeof(status);
        WinHttpQueryHeaders(handles->request.Get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
        if (status == 407) {
            AnswerRelayFailure(response, 502, "Bad Gateway", "the proxy refused the request (407)", "proxy-refused");
            return;
        }
        const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        const auto location = redirect ? QueryText(handles->request.Get(), WINHTTP_QUERY_LOCATION) : std::nullopt;
        if (!location) break;
        if (redirects == kRelayMaxRedirects) {
            AnswerUnreachable(response, ERROR_WINHTTP_REDIRECT_FAILED, upstream, viaProxy);
            return;
        }
        finalAddress = base::Utf8ToWide(AbsoluteAddress(base::WideToUtf8(*location), base::WideToUtf8(finalAddress)));
        if (response.Abandoned()) return;
    }
    const HINTERNET request = handles->request.Get();
    const std::string encoding = base::WideToUtf8(QueryText(request, WINHTTP_QUERY_CONTENT_ENCODING).value_or(L""));
    if (!encoding.empty() && !base::EqualsIgnoringAsciiCase(encoding, "identity")) {
        // Nothing was asked for in any encoding: bytes the plug-in cannot read are not passed on.
        AnswerRelayFailure(response, 502, "Bad Gateway", "the server sent an encoding that was not asked for: " + encoding);
        return;
    }
    ResponseHead head;
    head.status = status;
    head.reason = base::WideToUtf8(QueryText(request, WINHTTP_QUERY_STATUS_TEXT).value_or(L""));
    head.otherHeaders = "X-Content-Type-Options: nosniff\r\n";
    const std::string upstreamType = base::WideToUtf8(QueryText(request, WINHTTP_QUERY_CONTENT_TYPE).value_or(L""));
    if (const auto contentRange = QueryText(request, WINHTTP_QUERY_CONTENT_RANGE))
        head.otherHeaders += "Content-Range: " + base::WideToUtf8(*contentRange) + "\r\n";
    // The first piece decides what a successful answer is when neither its type nor its name
    // says it is a playlist: "#EXTM3U" at its start. An error page at a playlist's address is
    // passed on as it is.
    std::vector<char> chunk(64 * 1024);
    std::string text;
    const bool ok = status >= 200 && status < 300;
    if (ok) {
        DWORD read = 0;
        if (!WinHttpReadData(request, chunk.data(), static_cast<DWORD>(chunk.size()), &read)) {
            AnswerUnreachable(response, GetLastError(), upstream, viaProxy);
            return;
        }
        text.assign(chunk.data(), read);
    }
    const bool playlist = ok && IsPlaylistAnswer(upstreamType, base::WideToUtf8(finalAddress), text);
    // Nothing relayed may run as script or show as a page: playlists go out as playlists,
    // everything else as bytes.
    if (playlist) {
        head.contentType = "application/vnd.apple.mpegurl";
        head.otherHeaders += "Cache-Control: no-cache\r\n";
        for (bool more = !text.empty(); more && text.size() <= kMaxPlaylistBytes;) {
            if (response.Abandoned()) return;
            DWORD read = 0;
            if (!WinHttpReadData(request, chunk.data(), static_cast<DWORD>(chunk.size()), &read)) {
                AnswerUnreachable(response, GetLastError(), upstream, viaProxy);
                return;
            }
            text.append(chunk.data(), read);
            more = read != 0;
        }
        if (text.size() <= kMaxPlaylistBytes) {
            std::string rewritten;
            const RewriteOutcome outcome = RewritePlaylist(text, base::WideToUtf8(finalAddress), rewritten);
            if (outcome == RewriteOutcome::TooLarge) {
                AnswerRelayFailure(response, 502, "Bad Gateway", "the playlist is too large to relay", "refused");
                return;
            }
            if (outcome == RewriteOutcome::Rewritten) text = std::move(rewritten);
            head.contentLength = text.size();
            response.AnswerWhole(std::move(head), text);
            return;
        }
        // No playlist a player could use: passed on as it is.
    } else {
        head.contentType = "application/octet-stream";
        if (const auto length = QueryText(request, WINHTTP_QUERY_CONTENT_LENGTH))
            head.contentLength = std::wcstoull(length->c_str(), nullptr, 10);
    }
    response.Answer(std::move(head));
    response.Append(text.data(), text.size());
    if (ok && text.empty()) {  // the first read found the end
        response.End();
        return;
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
