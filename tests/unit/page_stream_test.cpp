// The stream a player page plays, read from the page's address as the page reads it.
#include "player/page_stream.h"
#include "relay/relay_targets.h"
#include "base/text_encoding.h"

#include <gtest/gtest.h>

namespace {

TEST(PageStream, TheStreamHostOfAPlayerPageIsItsAParametersHost) {
    const struct {
        const wchar_t* page;
        const wchar_t* host;
    } cases[] = {
        {L"http://127.0.0.1/ckplayer/ckplayer.swf?c=0&f=http://127.0.0.1/x.swf&a=http://Cam.Local.:8080/live.m3u8&s=4", L"cam.local"},
        {L"http://127.0.0.1/ckplayer/ckplayer.swf?a=https://[::1]:8443/x.m3u8", L"[::1]"},
        {L"http://127.0.0.1/ckplayer/ckplayer.swf?c=0&a=127.0.0.2/live.m3u8&s=4", L"127.0.0.2"},
        {L"http://127.0.0.1/ckplayer/ckplayer.swf?c=0&a=http://user@127.0.0.3/x&s=4", L"127.0.0.3"},
        {L"http://127.0.0.1/ckplayer/ckplayer.swf?c=0&ba=http://127.0.0.4/x", L""},
        {L"http://127.0.0.1/ckplayer/ckplayer.swf", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(relay::HostOfStreamAddress(player::StreamOfPage(c.page)), c.host) << base::WideToUtf8(c.page);
}

// An ampersand does not by itself end the stream address: "&y=2&z" stays in it, while "&lv=",
// "&s=" and a second "&a=" end it. Escapes are decoded as UTF-8, so %E5%A4%AE becomes U+592E, but
// a percent sign without two hex digits stays as written.
TEST(PageStream, TheStreamOfAPageIsReadAsThePageReadsIt) {
    const struct {
        const wchar_t* page;
        const wchar_t* stream;
    } cases[] = {
        {L"http://p/ckplayer/ckplayer.swf?c=0&p=1&a=http://h/a.m3u8&s=4", L"http://h/a.m3u8"},
        {L"http://p/x?a=http://h/a.m3u8?x=1&y=2&z&lv=1", L"http://h/a.m3u8?x=1&y=2&z"},
        {L"http://p/x?c=0&a=http%3A%2F%2Fh%2F%E5%A4%AE.m3u8", L"http://h/\u592e.m3u8"},
        {L"http://p/x?a=http://h/100%.m3u8", L"http://h/100%.m3u8"},
        {L"http://p/x?a=one&a=two", L"one"},
        {L"http://p/x?c=0&s=4", L""},
        {L"http://p/x?a=http://h/a.m3u8#top", L"http://h/a.m3u8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.page)));
        EXPECT_EQ(player::StreamOfPage(c.page), c.stream);
    }
}

}  // namespace
