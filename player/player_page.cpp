#include "player/player_page.h"

#include "base/text_encoding.h"

#include <cwchar>
#include <cwctype>

namespace player {
namespace {

bool StartsWithIgnoringCase(std::wstring_view text, std::wstring_view prefix) {
    return text.size() >= prefix.size() && _wcsnicmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// The scheme of an address written as "scheme://…" (letters, digits, "+", "-", "." after a
// letter); empty for an address without one, such as "host:8080/path".
std::wstring_view SchemeOf(std::wstring_view address) {
    const size_t colon = address.find(L"://");
    if (colon == 0 || colon == std::wstring_view::npos || !iswalpha(address[0])) return {};
    for (size_t i = 1; i < colon; ++i) {
        const wchar_t c = address[i];
        if (c > 0x7F || !(iswalnum(c) || c == L'+' || c == L'-' || c == L'.')) return {};
    }
    return address.substr(0, colon);
}

// "host[:port][/path]" of a udpxy setting, with or without "http://" and a trailing slash; empty
// for anything a page address could not carry as it is.
std::wstring UdpxyBase(std::wstring_view setting) {
    if (StartsWithIgnoringCase(setting, L"http://")) setting.remove_prefix(7);
    else if (!SchemeOf(setting).empty()) return {};  // https, or no http at all: udpxy speaks plain http
    while (!setting.empty() && setting.back() == L'/') setting.remove_suffix(1);
    if (setting.empty() || setting.front() == L'/' || setting.find_first_of(L" \t?#&%@\\\"<>") != std::wstring_view::npos)
        return {};
    return std::wstring(setting);
}

}  // namespace

std::wstring UdpxyStreamAddress(std::wstring_view address, std::wstring_view udpxySetting) {
    const std::wstring_view scheme = SchemeOf(address);
    const bool rtp = _wcsicmp(std::wstring(scheme).c_str(), L"rtp") == 0;
    const bool udp = _wcsicmp(std::wstring(scheme).c_str(), L"udp") == 0;
    if (!rtp && !udp) return {};
    const std::wstring base = UdpxyBase(udpxySetting);
    std::wstring_view group = address.substr(scheme.size() + 3);
    // "udp://@G:P" is how players write "any source"; udpxy takes the group alone.
    if (!group.empty() && group.front() == L'@') group.remove_prefix(1);
    if (base.empty() || group.empty()) return {};
    return L"http://" + base + (rtp ? L"/rtp/" : L"/udp/") + std::wstring(group);
}

std::wstring ChannelPageAddress(std::wstring_view listedAddress, std::string_view encodedOptions,
                                std::wstring_view udpxySetting) {
    const std::wstring throughUdpxy = UdpxyStreamAddress(listedAddress, udpxySetting);
    if (!throughUdpxy.empty()) listedAddress = throughUdpxy;
    // Only an address without a scheme gets "http://" back; one with any scheme is sent as written.
    std::string prefix = SchemeOf(listedAddress).empty() ? PlayerPrefixWithScheme : PlayerPrefix;
    if (!encodedOptions.empty())
        prefix.insert(prefix.rfind("&a="), std::string("&") + OptionsKey + "=" + base::PercentEncoded(encodedOptions));
    return base::AnsiToWide(prefix) + std::wstring(listedAddress) + base::AnsiToWide(PlayerSuffix);
}

std::wstring TypedPageAddress(std::wstring_view typed, std::wstring_view udpxySetting) {
    const std::wstring throughUdpxy = UdpxyStreamAddress(typed, udpxySetting);
    return base::AnsiToWide(PlayerPrefix) + (throughUdpxy.empty() ? std::wstring(typed) : throughUdpxy) +
           base::AnsiToWide(PlayerSuffix);
}

}  // namespace player
