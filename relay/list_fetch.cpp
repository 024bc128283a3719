/*
 * Downloads an answer over WinHTTP on the calling thread and hands it on piece by piece.
 * FetchListAnswer does the network work: it picks the proxy, sends the request, checks the status
 * and encoding, then reads until the end under limits on size and time. The other two functions
 * wrap it, one gathering the pieces in memory, the other writing them to a file. Pieces are handed
 * on before the answer is known to be whole, so both wrappers throw away what they gathered when
 * the fetch returns false.
 */
#include "relay/list_fetch.h"

#include "relay/content_decoding.h"
#include "relay/internet_handle.h"
#include "relay/relay_address.h"
#include "relay/relay_proxy.h"
#include "base/owners.h"
#include "base/text_encoding.h"

#include <windows.h>
#include <winhttp.h>

namespace relay {
namespace {

constexpr DWORD kReadBytes = 64 * 1024;

}  // namespace

std::optional<std::string> FetchChannelList(const std::wstring& address) {
    std::string list;
    // The lambda accepts every piece, so only the fetch itself can fail here; what was gathered by
    // then is dropped.
    if (!FetchListAnswer(address, kMaxListBytes, true, [&](std::string_view piece) {
            list.append(piece);
            return true;
        }))
        return std::nullopt;
    return list;
}

bool FetchListAnswer(const std::wstring& address, unsigned long long maxBytes, bool acceptCompressed,
                     const std::function<bool(std::string_view piece)>& take) {
    const std::optional<StreamAddressParts> parts = SplitStreamAddress(address);
    if (!parts) return false;
    const bool secure = parts->secure;
    const std::wstring& host = parts->host;
    const std::wstring path = parts->path + parts->query;

    const std::wstring proxy = ProxyServerFor(UserProxyFor(address), secure ? L"https" : L"http", host);
    // Opened without the asynchronous flag, so the calls below block. The session, connection and
    // request are destroyed in the reverse order of their declaration, each child handle before
    // its parent.
    InternetHandle session(WinHttpOpen(InternetExplorerUserAgent().c_str(),
                                       proxy.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                                       proxy.empty() ? WINHTTP_NO_PROXY_NAME : proxy.c_str(), WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return false;
    WinHttpSetTimeouts(session.Get(), kListProgressTimeoutMs, kListProgressTimeoutMs, kListProgressTimeoutMs,
                       kListProgressTimeoutMs);
    InternetHandle connection(WinHttpConnect(session.Get(), host.c_str(), static_cast<INTERNET_PORT>(parts->port), 0));
    if (!connection) return false;
    InternetHandle request(WinHttpOpenRequest(connection.Get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                              WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return false;
    WinHttpSetTimeouts(request.Get(), kListProgressTimeoutMs, kListProgressTimeoutMs, kListProgressTimeoutMs,
                       kListProgressTimeoutMs);
    DWORD redirects = kListMaxRedirects;
    WinHttpSetOption(request.Get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof(redirects));
    // No sign-in with the user's credentials at a list's server, and no cookies kept.
    DWORD noAutomaticSignIn = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
    WinHttpSetOption(request.Get(), WINHTTP_OPTION_AUTOLOGON_POLICY, &noAutomaticSignIn, sizeof(noAutomaticSignIn));
    DWORD noCookies = WINHTTP_DISABLE_COOKIES;
    WinHttpSetOption(request.Get(), WINHTTP_OPTION_DISABLE_FEATURE, &noCookies, sizeof(noCookies));
    // WinHTTP passes a compressed body through as sent unless told to unpack it, so whatever this
    // header brings is decoded below.
    if (acceptCompressed &&
        !WinHttpAddRequestHeaders(request.Get(), L"Accept-Encoding: gzip, deflate", static_cast<DWORD>(-1L), WINHTTP_ADDREQ_FLAG_ADD))
        return false;
    if (!WinHttpSendRequest(request.Get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.Get(), nullptr))
        return false;
    DWORD status = 0, size = sizeof(status);
    if (!WinHttpQueryHeaders(request.Get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX) ||
        status < 200 || status > 299)
        return false;
    bool known = true;
    // The answer's own header decides, whether or not compression was asked for. A null decoder
    // with `known` still true means the bytes are passed on as they came; an encoding that is not
    // known fails the fetch before any byte is handed on.
    const std::unique_ptr<ContentDecoder> decoder =
        ContentDecoder::For(base::WideToUtf8(QueryText(request.Get(), WINHTTP_QUERY_CONTENT_ENCODING).value_or(L"")), known);
    if (!known) return false;

    // An answer that ends short of the length it announced was cut off: no whole list.
    unsigned long long announced = 0;
    const std::optional<std::wstring> length = QueryText(request.Get(), WINHTTP_QUERY_CONTENT_LENGTH);
    // At most 18 digits, all of them decimal: the largest such number, 999999999999999999, fits in
    // 64 bits, so std::stoull cannot throw. Any other value, or no header (as with chunked
    // answers), leaves the length unknown.
    const bool lengthKnown = length && !length->empty() && length->find_first_not_of(L"0123456789") == std::wstring::npos &&
                             length->size() < 19;
    if (lengthKnown) announced = std::stoull(*length);
    const ULONGLONG started = GetTickCount64();
    std::string piece(kReadBytes, '\0'), decoded;
    unsigned long long sent = 0;
    for (;;) {
        // Looked at between reads only, so a read that blocks can run past the five minutes until
        // its own timeout ends it.
        if (GetTickCount64() - started > kListTotalTimeoutMs) return false;
        DWORD read = 0;
        if (!WinHttpReadData(request.Get(), piece.data(), kReadBytes, &read)) return false;
        if (read == 0) break;
        // Counts bytes as sent, before decoding, because both `maxBytes` and the announced length
        // are in those terms.
        sent += read;
        if (sent > maxBytes) return false;
        if (!decoder) {
            if (!take(std::string_view(piece.data(), read))) return false;
            continue;
        }
        decoded.clear();
        const ContentDecoder::Result result = decoder->Decode(std::string_view(piece.data(), read), decoded);
        if (result == ContentDecoder::Result::Broken || result == ContentDecoder::Result::TooLarge) return false;
        if (!decoded.empty() && !take(decoded)) return false;
    }
    // With 1000 bytes announced and 990 sent this is false, although `take` has already had all
    // 990. With no usable length, a read of zero bytes is the only sign of the end.
    return !lengthKnown || sent == announced;
}

bool FetchToFile(const std::wstring& address, const std::wstring& path, unsigned long long maxBytes) {
    bool written = false;
    {
        // CREATE_ALWAYS empties a file already there, and share mode 0 keeps others from opening
        // it meanwhile. The inner scope closes the handle before DeleteFileW, which would
        // otherwise fail against it.
        base::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return false;
        written = FetchListAnswer(address, maxBytes, false, [&](std::string_view piece) {
            DWORD wrote = 0;
            // A failed or short write, as on a full disk, returns false and so ends the download
            // at once.
            return WriteFile(file.Get(), piece.data(), static_cast<DWORD>(piece.size()), &wrote, nullptr) && wrote == piece.size();
        }) && FlushFileBuffers(file.Get());
    }
    if (!written) DeleteFileW(path.c_str());
    return written;
}

}  // namespace relay
