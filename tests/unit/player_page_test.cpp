// The page address a channel or a typed address plays at: the scheme a list kept, multicast
// through the user's udpxy, and every other scheme passed to the page as written.
#include "player/player_page.h"
#include "base/text_encoding.h"

#include <gtest/gtest.h>

namespace {

std::wstring Page(std::wstring_view prefix, std::wstring_view stream) {
    return std::wstring(prefix) + std::wstring(stream) + base::AnsiToWide(player::PlayerSuffix);
}

TEST(PlayerPage, EachSchemeComposesItsOwnStreamAddress) {
    const std::wstring withHttp = base::AnsiToWide(player::PlayerPrefixWithScheme);  // ends in "&a=http://"
    const std::wstring bare = base::AnsiToWide(player::PlayerPrefix);                // ends in "&a="
    const struct {
        const wchar_t* listed;
        const wchar_t* udpxy;
        std::wstring page;
    } cases[] = {
        {L"h/a.m3u8", L"", Page(withHttp, L"h/a.m3u8")},
        {L"h:8080/a.ts", L"", Page(withHttp, L"h:8080/a.ts")},
        {L"https://h/a.m3u8", L"", Page(bare, L"https://h/a.m3u8")},
        {L"[2409:8087:1::5]/a.m3u8", L"", Page(withHttp, L"[2409:8087:1::5]/a.m3u8")},
        // Multicast through the user's udpxy, written with or without its scheme and slash.
        {L"rtp://127.0.0.11:1234", L"http://127.0.0.1:4022", Page(withHttp, L"127.0.0.1:4022/rtp/127.0.0.11:1234")},
        {L"RTP://127.0.0.11:1234", L"127.0.0.1:4022/", Page(withHttp, L"127.0.0.1:4022/rtp/127.0.0.11:1234")},
        {L"udp://@127.0.0.12:5000", L"http://router:4022/", Page(withHttp, L"router:4022/udp/127.0.0.12:5000")},
        {L"udp://127.0.0.12:5000", L"http://[::1]:4022", Page(withHttp, L"[::1]:4022/udp/127.0.0.12:5000")},
        // Without a usable udpxy the page gets the multicast address and says what is missing.
        {L"rtp://127.0.0.11:1234", L"", Page(bare, L"rtp://127.0.0.11:1234")},
        {L"rtp://127.0.0.11:1234", L"https://router:4022", Page(bare, L"rtp://127.0.0.11:1234")},
        {L"rtp://127.0.0.11:1234", L"http://router:4022/x?a=1&b=2", Page(bare, L"rtp://127.0.0.11:1234")},
        {L"udp://@", L"http://router:4022", Page(bare, L"udp://@")},
        // Kinds the page cannot play reach it as written, never behind "http://".
        {L"rtsp://cam.local/live", L"http://router:4022", Page(bare, L"rtsp://cam.local/live")},
        {L"rtmp://h/live/a", L"", Page(bare, L"rtmp://h/live/a")},
        {L"mms://h/a", L"", Page(bare, L"mms://h/a")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(base::WideToUtf8(c.listed) + " with udpxy " + base::WideToUtf8(c.udpxy));
        EXPECT_EQ(player::ChannelPageAddress(c.listed, {}, c.udpxy), c.page);
    }
    // A typed address keeps its scheme; only multicast changes.
    EXPECT_EQ(player::TypedPageAddress(L"http://h/a.m3u8", L"http://r:4022"), Page(bare, L"http://h/a.m3u8"));
    EXPECT_EQ(player::TypedPageAddress(L"rtp://127.0.0.13:1", L"http://r:4022"), Page(bare, L"http://r:4022/rtp/127.0.0.13:1"));
    EXPECT_EQ(player::TypedPageAddress(L"rtp://127.0.0.13:1", L""), Page(bare, L"rtp://127.0.0.13:1"));
}

// The name and row travel in one parameter before the stream address, encoded whole: no "&" or
// "#" of a name can end it, and the stream address that follows is as it was.
TEST(PlayerPage, TheChannelsNameAndRowTravelInOneParameterBeforeTheStream) {
    const std::string withHttp = player::PlayerPrefixWithScheme;
    const auto named = [&](const std::string& parameter, std::wstring_view stream) {
        std::string prefix = withHttp;
        prefix.insert(prefix.rfind("&a="), parameter);
        return Page(base::AnsiToWide(prefix), stream);
    };
    EXPECT_EQ(player::ChannelPageAddress(L"h/a.m3u8", {}, {}, L"CCTV-1 综合 & #1", 12),
              named("&velmo_n=12.CCTV-1%20%E7%BB%BC%E5%90%88%20%26%20%231", L"h/a.m3u8"));
    EXPECT_EQ(player::ChannelPageAddress(L"h/a.m3u8", "Referer=x", {}, L"A", 1),
              named("&velmo_h=Referer%3Dx&velmo_n=1.A", L"h/a.m3u8"));
    // No row (nothing selected): the address it always had.
    EXPECT_EQ(player::ChannelPageAddress(L"h/a.m3u8", {}, {}, L"A", 0), Page(base::AnsiToWide(withHttp), L"h/a.m3u8"));
}

}  // namespace
