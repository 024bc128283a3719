// Which servers the relay may reach: the user's own network only for streams that live there.
#include "relay/relay_targets.h"
#include "support/loopback_only.h"
#include "base/text_encoding.h"

#include <gtest/gtest.h>

using relay::NetworkPlace;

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
        EXPECT_EQ(relay::PlaceOfHost(c.host), c.place);
    }
}

TEST(RelayTargets, AddressesWinHttpConnectsToAndUnsafePorts) {
    EXPECT_EQ(relay::PlaceOfAddress(L"10.0.0.5"), kOwn);
    EXPECT_EQ(relay::PlaceOfAddress(L"fe80::1%3"), kOwn);
    EXPECT_EQ(relay::PlaceOfAddress(L"93.184.216.34"), kPublic);
    EXPECT_EQ(relay::PlaceOfAddress(L"2606:2800:220:1::1"), kPublic);
    EXPECT_EQ(relay::PlaceOfAddress(L"unreadable"), kOwn);
    for (unsigned port : {0u, 22u, 25u, 6000u, 6667u, 10080u, 65536u}) EXPECT_TRUE(relay::IsUnsafePort(port)) << port;
    for (unsigned port : {80u, 443u, 1935u, 8080u, 8443u, 65535u}) EXPECT_FALSE(relay::IsUnsafePort(port)) << port;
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
        EXPECT_EQ(relay::MayReach(c.page, c.host, c.resolved), c.reached);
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
        EXPECT_EQ(relay::PageScope(c.streamHost).Place(), c.place);
    }
    EXPECT_EQ(relay::ResolveHost(L"nas.test"), std::vector<std::wstring>{L"192.168.77.1"});
    EXPECT_EQ(relay::ResolveHost(L"[::1]"), std::vector<std::wstring>{L"::1"});
}

}  // namespace
