// Which servers the relay may reach: the user's own network only for streams that live there.
#include "playback/relay_targets.h"
#include "support/loopback_only.h"
#include "base/text_encoding.h"

#include <gtest/gtest.h>

using playback::NetworkPlace;

namespace {

constexpr auto kOwn = NetworkPlace::UsersOwn;
constexpr auto kPublic = NetworkPlace::Public;

TEST(RelayTargets, HostsAsWrittenAreJudgedInEverySpellingTheResolverTakes) {
    const struct {
        const wchar_t* host;
        std::optional<NetworkPlace> place;
    } cases[] = {
        {L"127.0.0.1", kOwn}, {L"127.1", kOwn}, {L"0x7f000001", kOwn}, {L"2130706433", kOwn}, {L"0177.0.0.1", kOwn},
        {L"0x7f.1", kOwn}, {L"10.1.2.3", kOwn}, {L"172.16.0.1", kOwn}, {L"172.31.255.255", kOwn}, {L"192.168.1.1", kOwn},
        {L"169.254.169.254", kOwn}, {L"100.64.0.1", kOwn}, {L"0.0.0.0", kOwn}, {L"224.0.0.1", kOwn},
        {L"255.255.255.255", kOwn}, {L"172.32.0.1", kPublic}, {L"8.8.8.8", kPublic}, {L"100.128.0.1", kPublic},
        {L"[::1]", kOwn}, {L"[::]", kOwn}, {L"[fe80::1]", kOwn}, {L"[FD00::5]", kOwn}, {L"[::ffff:10.0.0.1]", kOwn},
        {L"[::ffff:7f00:1]", kOwn}, {L"[64:ff9b::a00:1]", kOwn}, {L"[2002:c0a8:101::]", kOwn},
        {L"[::ffff:8.8.8.8]", kPublic}, {L"[2001:db8::1]", kPublic}, {L"[not-an-address]", kOwn},
        {L"localhost", kOwn}, {L"LocalHost.", kOwn}, {L"cam.localhost", kOwn},
        // Names, and what only looks like an address, are judged on what they resolve to.
        {L"example.com", std::nullopt}, {L"256.1.1.1", std::nullopt}, {L"1.2.3.4.5", std::nullopt},
        {L"127.0.0.1.example", std::nullopt}, {L"09.1.1.1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(base::WideToUtf8(c.host));
        EXPECT_EQ(playback::PlaceOfHost(c.host), c.place);
    }
}

TEST(RelayTargets, AddressesWinHttpConnectsToAndUnsafePorts) {
    EXPECT_EQ(playback::PlaceOfAddress(L"10.0.0.5"), kOwn);
    EXPECT_EQ(playback::PlaceOfAddress(L"fe80::1%3"), kOwn);
    EXPECT_EQ(playback::PlaceOfAddress(L"93.184.216.34"), kPublic);
    EXPECT_EQ(playback::PlaceOfAddress(L"2606:2800:220:1::1"), kPublic);
    EXPECT_EQ(playback::PlaceOfAddress(L"unreadable"), kOwn);
    for (unsigned port : {0u, 22u, 25u, 6000u, 6667u, 10080u, 65536u}) EXPECT_TRUE(playback::IsUnsafePort(port)) << port;
    for (unsigned port : {80u, 443u, 1935u, 8080u, 8443u, 65535u}) EXPECT_FALSE(playback::IsUnsafePort(port)) << port;
}

TEST(RelayTargets, TheStreamOfAPlayerPageIsItsAParameter) {
    const struct {
        const wchar_t* page;
        const wchar_t* host;
    } cases[] = {
        {L"http://127.0.0.1/ckplayer/ckplayer.swf?c=0&f=http://127.0.0.1/x.swf&a=http://Cam.Local.:8080/live.m3u8&s=4", L"cam.local"},
        {L"http://127.0.0.1/ckplayer/ckplayer.swf?a=https://[::1]:8443/x.m3u8", L"[::1]"},
        {L"http://127.0.0.1/ckplayer/ckplayer.swf?c=0&a=192.168.1.2/live.m3u8&s=4", L"192.168.1.2"},
        {L"http://127.0.0.1/ckplayer/ckplayer.swf?c=0&a=http://user@10.0.0.1/x&s=4", L"10.0.0.1"},
        {L"http://127.0.0.1/ckplayer/ckplayer.swf?c=0&ba=http://10.0.0.1/x", L""},
        {L"http://127.0.0.1/ckplayer/ckplayer.swf", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(playback::StreamHostOfPage(c.page), c.host) << base::WideToUtf8(c.page);
}

TEST(RelayTargets, TheStreamOfAPageIsReadAsThePageReadsIt) {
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
        EXPECT_EQ(playback::StreamOfPage(c.page), c.stream);
    }
}

// A page on the internet reaches nothing of the user's own, by a host as written or by any address
// its name resolves to; a page of the user's own reaches everything.
TEST(RelayTargets, APublicPageReachesNothingOfTheUsersOwn) {
    using Addresses = std::vector<std::wstring>;
    const struct {
        NetworkPlace page;
        const wchar_t* host;
        Addresses resolved;
        bool reached;
    } cases[] = {
        {kPublic, L"cdn.example", {L"93.184.216.34"}, true},
        {kPublic, L"cdn.example", {}, true},  // unresolved here: a proxy resolves it
        {kPublic, L"cdn.example", {L"93.184.216.34", L"10.0.0.1"}, false},
        {kPublic, L"cdn.example", {L"fd00::1"}, false},
        {kPublic, L"192.168.1.1", {L"192.168.1.1"}, false},
        {kPublic, L"0x7f.1", {}, false},
        {kPublic, L"[::ffff:10.0.0.1]", {}, false},
        {kPublic, L"Localhost.", {}, false},
        {kOwn, L"192.168.1.1", {L"192.168.1.1"}, true},
        {kOwn, L"cdn.example", {L"93.184.216.34"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(base::WideToUtf8(c.host));
        EXPECT_EQ(playback::MayReach(c.page, c.host, c.resolved), c.reached);
    }
}

// The page's place is decided when it is asked for, from its stream's host as written or as it
// resolves then (names from the namespace's hosts file); a name that resolves nowhere is public.
TEST(RelayTargets, APagesPlaceIsItsStreamHostsWhenThePageIsAskedFor) {
    if (!testing_support::OnlyLoopbackIsReachable()) GTEST_SKIP() << "resolves names of tests/run-without-network.sh's hosts file";
    const struct {
        const wchar_t* streamHost;
        NetworkPlace place;
    } cases[] = {
        {L"", kPublic}, {L"203.0.113.9", kPublic}, {L"[fd00::2]", kOwn}, {L"127.0.0.1", kOwn},
        {L"public.test", kPublic}, {L"nas.test", kOwn}, {L"router", kOwn}, {L"nowhere.invalid", kPublic},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(base::WideToUtf8(c.streamHost));
        EXPECT_EQ(playback::PageScope(c.streamHost).Place(), c.place);
    }
    EXPECT_EQ(playback::ResolveHost(L"nas.test"), std::vector<std::wstring>{L"192.168.77.1"});
    EXPECT_EQ(playback::ResolveHost(L"[::1]"), std::vector<std::wstring>{L"::1"});
}

}  // namespace
