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

// The address of a channel without request options is the prefix, its address and the suffix,
// byte for byte, in the code page: nothing of the row or its name rides along.
TEST(PlayerPage, AChannelWithoutOptionsPlaysAtExactlyPrefixAddressSuffix) {
    const std::string listed = "127.0.0.1/live/a.m3u8?x=1&y=2";
    EXPECT_EQ(base::WideToAnsi(player::ChannelPageAddress(base::AnsiToWide(listed))),
              "http://127.0.0.1/ckplayer/ckplayer.swf?c=0&p=1&f=http://127.0.0.1/ckplayer/jym3u8.swf&a=http://" + listed +
                  "&s=4&c=0&p=1&b=0&wh=16:9&lv=1");
    EXPECT_EQ(base::WideToAnsi(player::TypedPageAddress(L" http://h/a.m3u8 ", L"")),
              "http://127.0.0.1/ckplayer/ckplayer.swf?c=0&p=1&f=http://127.0.0.1/ckplayer/jym3u8.swf&a= http://h/a.m3u8 "
              "&s=4&c=0&p=1&b=0&wh=16:9&lv=1");
}

}  // namespace
