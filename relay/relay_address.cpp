/*
 * Translates between stream server addresses and the relay addresses that stand for them, and
 * splits a stream address into the parts a connection needs. RelayAddressOf turns the scheme into
 * a path segment, and UpstreamOfRelayAddress skips the optional segments and rebuilds the address.
 * LivePieceOfRelayAddress reads the one optional segment that selects a piece. The functions share
 * no state, and input they cannot accept gives nullopt.
 */
#include "relay/relay_address.h"

#include "base/text_encoding.h"

#include <algorithm>
#include <cwctype>

namespace relay {

std::optional<std::string> RelayAddressOf(std::string_view address) {
    std::string_view scheme;
    if (base::EqualsIgnoringAsciiCase(address.substr(0, 7), "http://")) scheme = "http";
    else if (base::EqualsIgnoringAsciiCase(address.substr(0, 8), "https://")) scheme = "https";
    else return std::nullopt;
    // Skips the scheme and "://": 7 characters for http, 8 for https. The relay address gets the
    // lower-case scheme however the input wrote it.
    std::string_view rest = address.substr(scheme.size() + 3);
    if (rest.empty()) return std::nullopt;
    std::string relayed = "/relay/";
    relayed += scheme;
    relayed += '/';
    // With no slash after the scheme, one is put between the authority and the query, so
    // "host?x=1" becomes "host/?x=1".
    if (rest.find('/') == std::string_view::npos) {
        const size_t query = std::min(rest.find_first_of("?#"), rest.size());
        relayed += rest.substr(0, query);
        relayed += '/';
        relayed += rest.substr(query);
    } else {
        relayed += rest;
    }
    return relayed;
}

std::optional<std::wstring> UpstreamOfRelayAddress(std::wstring_view address) {
    constexpr std::wstring_view kRelayPath = L"/relay/";
    if (address.substr(0, kRelayPath.size()) != kRelayPath) return std::nullopt;
    std::wstring_view rest = address.substr(kRelayPath.size());
    // The optional segments are taken in the fixed order hop, opt, live; in another order the
    // leftover one would be read as the scheme and refused. The hop count needs at least one
    // digit, hence the check for a slash at 4.
    if (rest.substr(0, 4) == L"hop-") {
        const size_t slash = rest.find(L'/');
        if (slash == std::wstring_view::npos || slash == 4) return std::nullopt;
        for (wchar_t c : rest.substr(4, slash - 4))
            if (c < L'0' || c > L'9') return std::nullopt;
        rest.remove_prefix(slash + 1);
    }
    // A channel's request options: the player host reads them here; this relay has them from the page.
    if (rest.substr(0, 4) == L"opt-") {
        const size_t slash = rest.find(L'/');
        if (slash == std::wstring_view::npos) return std::nullopt;
        rest.remove_prefix(slash + 1);
    }
    // Only skipped here: whether the piece is a valid number is for LivePieceOfRelayAddress to
    // say.
    if (rest.substr(0, 5) == L"live-") {
        const size_t slash = rest.find(L'/');
        if (slash == std::wstring_view::npos) return std::nullopt;
        rest.remove_prefix(slash + 1);
    }
    const size_t slash = rest.find(L'/');
    if (slash == std::wstring_view::npos) return std::nullopt;
    std::wstring scheme(rest.substr(0, slash));
    for (wchar_t& c : scheme) c = static_cast<wchar_t>(std::towlower(c));
    if (scheme != L"http" && scheme != L"https") return std::nullopt;
    const std::wstring_view afterScheme = rest.substr(slash + 1);
    const size_t authorityEnd = std::min(afterScheme.find_first_of(L"/?#"), afterScheme.size());
    const std::wstring_view authority = afterScheme.substr(0, authorityEnd);
    // A backslash is refused because some URL readers treat it as a slash and would see a
    // different host.
    if (authority.empty() || authority.find(L'@') != std::wstring_view::npos || authority.find(L'\\') != std::wstring_view::npos)
        return std::nullopt;
    std::wstring_view path = afterScheme.substr(authorityEnd);
    path = path.substr(0, path.find(L'#'));
    std::wstring upstream = scheme + L"://";
    upstream += authority;
    // A query straight after the authority gets its slash here, so "host?x=1" and "host/?x=1" name
    // the same upstream.
    if (path.empty() || path[0] != L'/') upstream += L'/';
    upstream += path;
    return upstream;
}

std::optional<StreamAddressParts> SplitStreamAddress(std::wstring_view address) {
    StreamAddressParts parts;
    // Only the address is lowered, so the scheme passed in must be lower case.
    const auto startsWith = [address](std::wstring_view scheme) {
        if (address.size() < scheme.size()) return false;
        for (size_t i = 0; i < scheme.size(); ++i)
            if (std::towlower(address[i]) != scheme[i]) return false;
        return true;
    };
    if (startsWith(L"https://")) {
        parts.secure = true;
        address.remove_prefix(8);
    } else if (startsWith(L"http://")) {
        address.remove_prefix(7);
    } else {
        return std::nullopt;
    }
    const size_t authorityEnd = std::min(address.find_first_of(L"/?#"), address.size());
    std::wstring_view authority = address.substr(0, authorityEnd);
    // The last "@" ends the user part, so a password holding "@" does not spill into the host.
    if (const size_t at = authority.rfind(L'@'); at != std::wstring_view::npos) authority.remove_prefix(at + 1);
    std::wstring_view port;
    // An IPv6 address has colons of its own, so the port is looked for only after the closing
    // bracket: "[::1]:8080" gives host "::1" and port 8080.
    if (!authority.empty() && authority[0] == L'[') {
        const size_t close = authority.find(L']');
        if (close == std::wstring_view::npos || close == 1) return std::nullopt;
        parts.host = authority.substr(1, close - 1);
        for (wchar_t c : parts.host)
            if (!std::iswxdigit(c) && c != L':' && c != L'.' && c != L'%') return std::nullopt;
        const std::wstring_view after = authority.substr(close + 1);
        if (!after.empty() && after[0] != L':') return std::nullopt;
        if (!after.empty()) port = after.substr(1);
    } else {
        const size_t colon = authority.find(L':');
        parts.host = authority.substr(0, colon);
        if (colon != std::wstring_view::npos) port = authority.substr(colon + 1);
    }
    if (parts.host.empty()) return std::nullopt;
    parts.port = parts.secure ? 443 : 80;
    // An empty port, as in "host:", keeps the scheme's default.
    if (!port.empty()) {
        // Five digits cannot overflow `number`; 99999 passes here and is refused by the range
        // check below.
        if (port.size() > 5) return std::nullopt;
        unsigned number = 0;
        for (wchar_t c : port) {
            if (c < L'0' || c > L'9') return std::nullopt;
            number = number * 10 + static_cast<unsigned>(c - L'0');
        }
        if (number == 0 || number > 65535) return std::nullopt;
        parts.port = number;
    }
    std::wstring_view rest = address.substr(authorityEnd);
    rest = rest.substr(0, rest.find(L'#'));
    const size_t query = std::min(rest.find(L'?'), rest.size());
    parts.path = rest.substr(0, query);
    // "host?x=1" gives path "/" and query "?x=1".
    if (parts.path.empty()) parts.path = L"/";
    parts.query = rest.substr(query);
    return parts;
}

std::optional<long long> LivePieceOfRelayAddress(std::wstring_view address) {
    // The segment comes after the hop count and the options, which hold no "/live-".
    const size_t at = address.find(L"/live-");
    const size_t scheme = address.find(L"/http");
    // A "/live-" after the scheme belongs to the stream's own path: "/relay/live-42/http/host/a"
    // gives 42, "/relay/http/host/live-42/a" nothing.
    if (at == std::wstring_view::npos || (scheme != std::wstring_view::npos && scheme < at)) return std::nullopt;
    const std::wstring_view piece = address.substr(at + 6, address.find(L'/', at + 6) - (at + 6));
    if (piece == L"edge") return -1;
    // Fifteen digits fit a long long with room to spare. A minus sign is refused below, so -1 can
    // only mean "edge".
    if (piece.empty() || piece.size() > 15) return std::nullopt;
    long long number = 0;
    for (wchar_t c : piece) {
        if (c < L'0' || c > L'9') return std::nullopt;
        number = number * 10 + (c - L'0');
    }
    return number;
}

}  // namespace relay
