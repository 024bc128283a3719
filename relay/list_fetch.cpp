#include "relay/list_fetch.h"

#include "relay/content_decoding.h"
#include "relay/internet_handle.h"
#include "relay/relay_address.h"
#include "relay/relay_proxy.h"
#include "base/text_encoding.h"

#include <windows.h>
#include <winhttp.h>

namespace relay {
namespace {

constexpr DWORD kReadBytes = 64 * 1024;

}  // namespace

std::optional<std::string> FetchChannelList(const std::wstring& address) {
    const std::optional<StreamAddressParts> parts = SplitStreamAddress(address);
    if (!parts) return std::nullopt;
    const bool secure = parts->secure;
    const std::wstring& host = parts->host;
    const std::wstring path = parts->path + parts->query;

    const std::wstring proxy = ProxyServerFor(UserProxyFor(address), secure ? L"https" : L"http", host);
    InternetHandle session(WinHttpOpen(InternetExplorerUserAgent().c_str(),
                                       proxy.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                                       proxy.empty() ? WINHTTP_NO_PROXY_NAME : proxy.c_str(), WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return std::nullopt;
    WinHttpSetTimeouts(session.Get(), kListProgressTimeoutMs, kListProgressTimeoutMs, kListProgressTimeoutMs,
                       kListProgressTimeoutMs);
    InternetHandle connection(WinHttpConnect(session.Get(), host.c_str(), static_cast<INTERNET_PORT>(parts->port), 0));
    if (!connection) return std::nullopt;
    InternetHandle request(WinHttpOpenRequest(connection.Get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                              WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return std::nullopt;
    WinHttpSetTimeouts(request.Get(), kListProgressTimeoutMs, kListProgressTimeoutMs, kListProgressTimeoutMs,
                       kListProgressTimeoutMs);
    DWORD redirects = kListMaxRedirects;
    WinHttpSetOption(request.Get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof(redirects));
    // No sign-in with the user's credentials at a list's server, and no cookies kept.
    DWORD noAutomaticSignIn = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
    WinHttpSetOption(request.Get(), WINHTTP_OPTION_AUTOLOGON_POLICY, &noAutomaticSignIn, sizeof(noAutomaticSignIn));
    DWORD noCookies = WINHTTP_DISABLE_COOKIES;
    WinHttpSetOption(request.Get(), WINHTTP_OPTION_DISABLE_FEATURE, &noCookies, sizeof(noCookies));
    if (!WinHttpAddRequestHeaders(request.Get(), L"Accept-Encoding: gzip, deflate", static_cast<DWORD>(-1L), WINHTTP_ADDREQ_FLAG_ADD))
        return std::nullopt;
    if (!WinHttpSendRequest(request.Get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.Get(), nullptr))
        return std::nullopt;
    DWORD status = 0, size = sizeof(status);
    if (!WinHttpQueryHeaders(request.Get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX) ||
        status < 200 || status > 299)
        return std::nullopt;
    bool known = true;
    const std::unique_ptr<ContentDecoder> decoder =
        ContentDecoder::For(base::WideToUtf8(QueryText(request.Get(), WINHTTP_QUERY_CONTENT_ENCODING).value_or(L"")), known);
    if (!known) return std::nullopt;

    const ULONGLONG started = GetTickCount64();
    std::string list;
    std::string piece(kReadBytes, '\0');
    size_t sent = 0;
    for (;;) {
        if (GetTickCount64() - started > kListTotalTimeoutMs) return std::nullopt;
        DWORD read = 0;
        if (!WinHttpReadData(request.Get(), piece.data(), kReadBytes, &read)) return std::nullopt;
        if (read == 0) break;
        sent += read;
        if (sent > kMaxListBytes) return std::nullopt;
        if (!decoder) {
            list.append(piece.data(), read);
        } else {
            const ContentDecoder::Result result = decoder->Decode(std::string_view(piece.data(), read), list);
            if (result == ContentDecoder::Result::Broken || result == ContentDecoder::Result::TooLarge) return std::nullopt;
        }
    }
    return list;
}

}  // namespace relay
