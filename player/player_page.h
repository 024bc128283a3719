// The player page address: prefix, stream address and suffix joined, nothing escaped.
#pragma once
#include <string>
#include <string_view>

#ifndef VELMO_PLAYER_HOST
#define VELMO_PLAYER_HOST "127.0.0.1"
#endif

namespace player {

inline constexpr char PlayerHost[] = VELMO_PLAYER_HOST;
inline const std::string PlayerPrefixWithScheme = std::string("http://") + PlayerHost +
                                                  "/ckplayer/ckplayer.swf?c=0&p=1&f=http://" + PlayerHost +
                                                  "/ckplayer/jym3u8.swf&a=http://";
inline const std::string PlayerPrefix = PlayerPrefixWithScheme.substr(0, PlayerPrefixWithScheme.size() - 7);
inline constexpr char PlayerSuffix[] = "&s=4&c=0&p=1&b=0&wh=16:9&lv=1";
inline constexpr wchar_t CaptionPrefix[] = L"Velmo福利播放器| 正在播放：";

// The player page for a stream address, in the system code page.
inline std::string PlayerPageAddress(const std::string& prefix, std::string_view streamAddress) {
    return prefix + std::string(streamAddress) + PlayerSuffix;
}

// The key of the page's parameter that carries a channel's request options: no key of the page's
// own, and set before the stream address, so that no "&" of a stream address can pose as it.
inline constexpr char OptionsKey[] = "velmo_h";

// The player page for a channel of the list, whose address the list keeps without "http://":
// that scheme is put back, and an address that kept its "https://" plays over https. A channel
// with request options (`encodedOptions`, as the list's rows keep them) has them in one added
// parameter, percent-encoded once more as a whole (no "&", "#", "|" or "=" in it); a channel
// without gets exactly the address it always had. A multicast channel ("rtp://G:P", "udp://@G:P")
// plays through the user's udpxy (`udpxySetting`, as Velmo.ini holds it) when there is one;
// without one, and for every other scheme (rtsp, rtmp, mms …), the page gets the address as
// written and says what it cannot play, rather than "http://" glued in front of another scheme.
// The channel's name and row are not in the address: the page asks the program for them
// (window.external), so that the address is the one every peer and log expects.
std::wstring ChannelPageAddress(std::wstring_view listedAddress, std::string_view encodedOptions = {},
                                std::wstring_view udpxySetting = {});

// The player page for an address typed into the box, scheme and all: only a multicast address
// changes, to its udpxy address.
std::wstring TypedPageAddress(std::wstring_view typed, std::wstring_view udpxySetting);

// The udpxy address of a multicast address ("rtp://239.1.1.1:1234" and udpxy "http://r:4022" give
// "http://r:4022/rtp/239.1.1.1:1234"); empty when the address is no multicast one or the setting
// names no usable udpxy.
std::wstring UdpxyStreamAddress(std::wstring_view address, std::wstring_view udpxySetting);

}  // namespace player
