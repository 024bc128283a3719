/*
 * Turns the address of an http request into a route: pass it on, answer it with a file, refuse it
 * or relay it. The authority is checked first, so that another server's address is passed on
 * whatever its path. The path then picks a relay address, one of four fixed files or a file under
 * live\, and what is left is refused. Nothing here opens a file: a File route may name one that
 * does not exist.
 */
#include "player/player_files.h"

#include "relay/relay_address.h"
#include "base/text_encoding.h"

#include <windows.h>

#include <climits>
#include <cwctype>

namespace player {
namespace {

constexpr std::wstring_view kScheme = L"http://";
// The ".swf" paths are only names in the address: they are answered with the HTML page and a
// script. Paths are compared with case and before percent-decoding, while scheme and host ignore
// case.
constexpr std::wstring_view kPagePath = L"/ckplayer/ckplayer.swf";
constexpr std::wstring_view kPluginPath = L"/ckplayer/jym3u8.swf";
constexpr std::wstring_view kLivePluginPath = L"/ckplayer/live-plugin.js";
constexpr std::wstring_view kDashPluginPath = L"/ckplayer/dash-plugin.js";
constexpr std::wstring_view kLivePath = L"/live/";
constexpr std::wstring_view kRelayPath = L"/relay/";  // relay addresses, answered by the relay

bool EqualsIgnoringCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    return true;
}

bool EndsWithIgnoringCase(std::wstring_view text, std::wstring_view end) {
    return text.size() >= end.size() && EqualsIgnoringCase(text.substr(text.size() - end.size()), end);
}

// Exactly the player host, on the default port: "host", "host:" or "host:80".
bool IsPlayerAuthority(std::wstring_view authority, std::wstring_view host) {
    // A user name rules the address out even when the host after the "@" is the player's.
    if (authority.find(L'@') != std::wstring_view::npos) return false;
    const size_t bracket = authority.rfind(L']');
    const size_t colon = authority.rfind(L':');
    std::wstring_view name = authority, port;
    // A colon before the closing bracket belongs to an IPv6 address: "[::1]" is all name,
    // "[::1]:80" has port 80.
    if (colon != std::wstring_view::npos && (bracket == std::wstring_view::npos || colon > bracket)) {
        name = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (!port.empty()) {
        unsigned value = 0;
        for (wchar_t c : port) {
            // The limit is tested before each multiplication, so value stays at or below 1000009
            // and cannot wrap round to 80 on a long row of digits. Leading zeros are accepted:
            // "0080" is 80.
            if (c < L'0' || c > L'9' || value > 100000) return false;
            value = value * 10 + static_cast<unsigned>(c - L'0');
        }
        if (value != 80) return false;
    }
    return EqualsIgnoringCase(name, host);
}

// Percent-decodes a path once; false for a stray "%" or bytes that are not UTF-8.
bool DecodePath(std::wstring_view path, std::wstring& decoded) {
    // The limit counts characters as sent, before decoding. An empty path is "/live/" itself,
    // which names no file.
    if (path.empty() || path.size() > 4096) return false;
    return base::PercentDecodeUtf8(path, decoded);
}

// Names Windows gives to devices in every folder, whatever the extension.
bool IsDeviceName(std::wstring_view segment) {
    // Cut at the first dot, not the last, and then freed of trailing spaces: "nul.tar.ts" and "con
    // .ts" are devices too.
    std::wstring_view base = segment.substr(0, segment.find(L'.'));
    while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
    static constexpr std::wstring_view kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$", L"CLOCK$"};
    for (std::wstring_view device : kDevices)
        if (EqualsIgnoringCase(base, device)) return true;
    if (base.size() == 4 && (EqualsIgnoringCase(base.substr(0, 3), L"COM") || EqualsIgnoringCase(base.substr(0, 3), L"LPT"))) {
        const wchar_t last = base[3];
        // Windows also takes the superscript digits one, two and three as port numbers.
        return (last >= L'0' && last <= L'9') || last == L'\u00B9' || last == L'\u00B2' || last == L'\u00B3';
    }
    return false;
}

// One folder or file name that stays where it is named: no parent, no drive, stream or device.
bool IsPlainName(std::wstring_view segment) {
    if (segment.empty() || segment == L"." || segment == L"..") return false;
    for (wchar_t c : segment)
        if (c < 0x20 || c == 0x7F || std::wstring_view(L"\\:*?\"<>|").find(c) != std::wstring_view::npos) return false;
    // Windows drops trailing dots and spaces, so "..." or "x. " would name something else.
    if (segment.back() == L'.' || segment.back() == L' ') return false;
    return !IsDeviceName(segment);
}

// Chosen by the end of the name, in any case. The pointer is to a string literal, so a route can
// carry it to another thread after the name is gone.
const wchar_t* LiveFileType(std::wstring_view name) {
    static constexpr struct {
        std::wstring_view extension;
        const wchar_t* type;
    } kTypes[] = {
        {L".m3u8", L"application/vnd.apple.mpegurl"}, {L".ts", L"video/mp2t"}, {L".aac", L"audio/aac"},
        {L".m4s", L"video/iso.segment"},              {L".mp4", L"video/mp4"},  {L".vtt", L"text/vtt"},
    };
    for (const auto& known : kTypes)
        if (EndsWithIgnoringCase(name, known.extension)) return known.type;
    return L"application/octet-stream";
}

// Takes what follows "/live/": "hd/seg%201.ts" gives the file "live\hd\seg 1.ts" of type
// video/mp2t.
PlayerRoute LiveRoute(std::wstring_view encodedPath) {
    PlayerRoute refused{PlayerRouteKind::Refused, {}, nullptr, {}};
    std::wstring path;
    // Decoding comes before the split, so that the checks see the final names: "%2e%2e" is refused
    // as "..", and "%2F" separates folders like a plain slash. It must happen once only, or a name
    // could change after its check.
    if (!DecodePath(encodedPath, path)) return refused;
    std::wstring file = L"live";
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find(L'/', start);
        const std::wstring_view segment = std::wstring_view(path).substr(start, slash - start);
        // A double or trailing slash leaves an empty segment, which is refused here as well.
        if (!IsPlainName(segment)) return refused;
        file += L'\\';
        file += segment;
        if (slash == std::wstring::npos) return {PlayerRouteKind::File, file, LiveFileType(segment), {}};
        start = slash + 1;
    }
}

}  // namespace

bool IsPlayerHostAddress(std::wstring_view address, std::wstring_view host) {
    if (host.empty() || address.size() < kScheme.size() || !EqualsIgnoringCase(address.substr(0, kScheme.size()), kScheme))
        return false;
    const std::wstring_view rest = address.substr(kScheme.size());
    return IsPlayerAuthority(rest.substr(0, std::min(rest.find_first_of(L"/?#\\"), rest.size())), host);
}

bool IsPlayerPageAddress(std::wstring_view address, std::wstring_view host) {
    const PlayerRoute route = RoutePlayerRequest(address, host);
    // Comparing the file is enough: live files start with "live\", and the query has no part in
    // the route.
    return route.kind == PlayerRouteKind::File && route.file == kPlayerPageFile;
}

PlayerRoute RoutePlayerRequest(std::wstring_view address, std::wstring_view host) {
    if (!IsPlayerHostAddress(address, host)) return {};
    const std::wstring_view rest = address.substr(kScheme.size());
    // Without a delimiter the search gives npos, and substr would throw for a start past the end;
    // min makes it the end of the text. A backslash ends the authority like a slash.
    const size_t authorityEnd = std::min(rest.find_first_of(L"/?#\\"), rest.size());
    const std::wstring_view afterAuthority = rest.substr(authorityEnd);
    const std::wstring_view path = afterAuthority.substr(0, afterAuthority.find_first_of(L"?#"));
    if (path.substr(0, kRelayPath.size()) == kRelayPath) {
        // Gets the query as well, unlike the comparisons below, because it is part of the stream's
        // own address.
        std::optional<std::wstring> upstream = relay::UpstreamOfRelayAddress(afterAuthority);
        if (!upstream) return {PlayerRouteKind::Refused, {}, nullptr, {}};
        return {PlayerRouteKind::Relay, {}, nullptr, std::move(*upstream), relay::LivePieceOfRelayAddress(afterAuthority)};
    }
    if (path == kPagePath) return {PlayerRouteKind::File, kPlayerPageFile, L"text/html; charset=utf-8", {}};
    if (path == kPluginPath) return {PlayerRouteKind::File, kPlayerPluginFile, L"application/javascript", {}};
    if (path == kLivePluginPath) return {PlayerRouteKind::File, kLivePluginFile, L"application/javascript", {}};
    if (path == kDashPluginPath) return {PlayerRouteKind::File, kDashPluginFile, L"application/javascript", {}};
    if (path.substr(0, kLivePath.size()) == kLivePath) return LiveRoute(path.substr(kLivePath.size()));
    // Nothing else is the player host's: answered "not found" here, never looked for on the network.
    return {PlayerRouteKind::Refused, {}, nullptr, {}};
}

}  // namespace player
