// The in-process player's tests whose addresses lie beyond loopback: a public stream whose playlist
// names the user's devices, and host names known only to a loopback proxy. This program runs only
// where nothing but loopback exists (tests/run-without-network.sh), so a fault reaches nothing;
// started anywhere else, its tests skip themselves.
#include "gui/local_player_fixture.h"
#include "playback/local_player.h"
#include "support/loopback_only.h"
#include "base/text_encoding.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

// Addresses beyond loopback: run only where nothing else can be reached.
#define SKIP_UNLESS_ONLY_LOOPBACK_IS_REACHABLE()                                                                   \
    if (!OnlyLoopbackIsReachable())                                                                                \
    GTEST_SKIP() << "names addresses beyond loopback: runs where only loopback exists (tests/run-without-network.sh)"

TEST_F(LocalPlayerTest, TheUsersOwnNetworkIsReachedOnlyForStreamsThatLiveThere) {
    SKIP_UNLESS_ONLY_LOOPBACK_IS_REACHABLE();
    playback::LocalPlayer player(MakePlayerFolder(), L"127.0.0.1");
    ASSERT_TRUE(player.Registered());
    HttpRecorder streams(kStreamPort, [](const RecordedRequest&, const ResponseWriter& write) {
        Reply(write, "200 OK", "Content-Type: video/mp2t\r\n", "segment");
    });
    ASSERT_TRUE(streams.Listening());
    // A stream on the internet (its page only: nothing connects to it here) whose playlist would
    // name the user's devices, in every spelling of loopback.
    Play(L"http://203.0.113.9/live/index.m3u8");
    for (const wchar_t* target : {L"127.0.0.1:8471", L"localhost:8471", L"0x7f.1:8471", L"2130706433:8471", L"[::1]:8471",
                                  L"[::ffff:127.0.0.1]:8471"}) {
        SCOPED_TRACE(base::WideToUtf8(target));
        const Fetched fetched = Fetch(L"http://127.0.0.1/relay/http/" + std::wstring(target) + L"/live/seg1.ts");
        EXPECT_EQ(fetched.status, 403u) << fetched.bytes;
        EXPECT_NE(fetched.rawHeaders.find("X-Velmo-Relay: refused\r\n"), std::string::npos) << fetched.rawHeaders;
    }
    EXPECT_TRUE(streams.Requests().empty());
    // A stream of the user's own: its segments are relayed, but no port browsers refuse.
    Play(L"http://127.0.0.1:8471/live/index.m3u8");
    Fetched fetched = Fetch(L"http://127.0.0.1/relay/http/127.0.0.1:8471/live/seg1.ts");
    EXPECT_EQ(fetched.status, 200u);
    EXPECT_EQ(fetched.bytes, "segment");
    fetched = Fetch(L"http://127.0.0.1/relay/http/127.0.0.1:6000/live/seg1.ts");
    EXPECT_EQ(fetched.status, 403u) << fetched.bytes;
}

// The user's Internet settings, written where WinHttpGetIEProxyConfigForCurrentUser reads them:
// the connection's settings blob (version, counter, flags, then the proxy, bypass list and
// script address, each a length and its bytes). Flags: 1 direct, 2 proxy, 4 script, 8 detect.
// These tests run where only loopback exists (tests/run-without-network.sh): the host names
// below are known to the loopback proxy alone, so a request that skipped the proxy reaches nothing.
class UserProxyTest : public LocalPlayerTest {
protected:
    static constexpr wchar_t kConnections[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

    void UseSettings(DWORD flags, const std::string& proxy, const std::string& script) {
        std::string blob;
        const auto put = [&blob](DWORD value) { blob.append(reinterpret_cast<const char*>(&value), sizeof(value)); };
        const auto text = [&](const std::string& value) {
            put(static_cast<DWORD>(value.size()));
            blob += value;
        };
        put(0x46);
        put(1);
        put(flags);
        text(proxy);
        text("");
        text(script);
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(key, L"DefaultConnectionSettings", 0, REG_BINARY,
                                 reinterpret_cast<const BYTE*>(blob.data()), static_cast<DWORD>(blob.size())),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    void SetUp() override {
        LocalPlayerTest::SetUp();
        SKIP_UNLESS_ONLY_LOOPBACK_IS_REACHABLE();
    }
    void TearDown() override {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kConnections, L"DefaultConnectionSettings");
        LocalPlayerTest::TearDown();
    }

    // A proxy that knows the playlist of only-the-proxy.test and answers 407 where told to.
    static Responder Proxy(std::vector<std::string>& seen, std::mutex& lock, bool refuse = false) {
        return [&seen, &lock, refuse](const RecordedRequest& request, const ResponseWriter& write) {
            // The absolute form, with the default port named or not (Wine names it).
            std::string target = request.target;
            if (const size_t port = target.find(".test:80/"); port != std::string::npos) target.erase(port + 5, 3);
            {
                std::lock_guard<std::mutex> held(lock);
                seen.push_back(target);
            }
            if (refuse)
                Reply(write, "407 Proxy Authentication Required", "Proxy-Authenticate: Basic realm=\"proxy\"\r\n", "");
            else if (target == "http://only-the-proxy.test/live/index.m3u8")
                Reply(write, "200 OK", "Content-Type: application/vnd.apple.mpegurl\r\n", "#EXTM3U\n#EXTINF:2,\nseg1.ts\n");
            else if (target == "http://only-the-proxy.test/moved/index.m3u8")
                Reply(write, "302 Found", "Location: http://127.0.0.1:8471/live/index.m3u8\r\n", "");
            else
                Reply(write, "502 Bad Gateway", "", "unknown to the proxy");
        };
    }
};

constexpr unsigned short kProxyPort = 8475, kScriptPort = 8476, kRefusingProxyPort = 8477;
constexpr char kOnlyTheProxyKnows[] = "#EXTM3U\n#EXTINF:2,\n/relay/http/only-the-proxy.test/live/seg1.ts\n";

TEST_F(UserProxyTest, AStaticProxyCarriesStreamsAtNamesItAloneKnows) {
    UseSettings(1 | 2, "127.0.0.1:" + std::to_string(kProxyPort), "");
    playback::LocalPlayer player(MakePlayerFolder(), L"127.0.0.1");
    std::vector<std::string> seen;
    std::mutex lock;
    HttpRecorder proxy(kProxyPort, Proxy(seen, lock));
    HttpRecorder usersOwn(kStreamPort);
    ASSERT_TRUE(proxy.Listening() && usersOwn.Listening());
    Play(L"http://only-the-proxy.test/live/index.m3u8");
    Fetched fetched = Fetch(L"http://127.0.0.1/relay/http/only-the-proxy.test/live/index.m3u8");
    EXPECT_EQ(fetched.status, 200u) << fetched.bytes;
    EXPECT_EQ(fetched.bytes, kOnlyTheProxyKnows);
    // A stream on the internet whose server redirects to the user's own network: refused there.
    fetched = Fetch(L"http://127.0.0.1/relay/http/only-the-proxy.test/moved/index.m3u8");
    EXPECT_EQ(fetched.status, 403u) << fetched.bytes;
    EXPECT_NE(fetched.rawHeaders.find("X-Velmo-Relay: refused\r\n"), std::string::npos) << fetched.rawHeaders;
    EXPECT_TRUE(usersOwn.Requests().empty());
    std::lock_guard<std::mutex> held(lock);
    EXPECT_EQ(seen, (std::vector<std::string>{"http://only-the-proxy.test/live/index.m3u8",
                                              "http://only-the-proxy.test/moved/index.m3u8"}));
}

// The script picks a proxy per host: ours, one that refuses, one that is not there, or none.
TEST_F(UserProxyTest, AnAutoConfigurationScriptChoosesTheProxyOfEachHost) {
    UseSettings(1 | 4, "", "http://127.0.0.1:" + std::to_string(kScriptPort) + "/proxy.pac");
    playback::LocalPlayer player(MakePlayerFolder(), L"127.0.0.1");
    const std::string script =
        "function FindProxyForURL(url, host) {\n"
        "  if (host == 'refusing.test') return 'PROXY 127.0.0.1:" + std::to_string(kRefusingProxyPort) + "';\n"
        "  if (host == 'gone.test') return 'PROXY 127.0.0.1:" + std::to_string(kClosedPort) + "';\n"
        "  if (host == '127.0.0.1') return 'DIRECT';\n"
        "  return 'PROXY 127.0.0.1:" + std::to_string(kProxyPort) + "';\n"
        "}\n";
    HttpRecorder scripts(kScriptPort, [&](const RecordedRequest&, const ResponseWriter& write) {
        Reply(write, "200 OK", "Content-Type: application/x-ns-proxy-autoconfig\r\n", script);
    });
    std::vector<std::string> seen, refusedSeen;
    std::mutex lock;
    HttpRecorder proxy(kProxyPort, Proxy(seen, lock));
    HttpRecorder refusing(kRefusingProxyPort, Proxy(refusedSeen, lock, true));
    HttpRecorder stream(kStreamPort, [&](const RecordedRequest&, const ResponseWriter& write) {
        Reply(write, "200 OK", "Content-Type: video/mp2t\r\n", "direct");
    });
    ASSERT_TRUE(scripts.Listening() && proxy.Listening() && refusing.Listening() && stream.Listening());
    Play(L"http://127.0.0.1:8471/live/index.m3u8");  // a stream of the user's own network
    const struct {
        const char* host;
        const char* path;
        DWORD status;
        const char* verdict;  // X-Velmo-Relay, or nothing
        const char* body;
    } cases[] = {
        {"only-the-proxy.test", "/live/index.m3u8", 200, nullptr, kOnlyTheProxyKnows},
        {"refusing.test", "/live/index.m3u8", 502, "proxy-refused", nullptr},
        {"gone.test", "/live/index.m3u8", 502, "proxy-unreachable", nullptr},
        {"127.0.0.1:8471", "/seg.ts", 200, nullptr, "direct"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const Fetched fetched = Fetch(L"http://127.0.0.1/relay/http/" + Wide(c.host) + Wide(c.path));
        EXPECT_EQ(fetched.status, c.status) << fetched.bytes;
        if (c.verdict) {
            EXPECT_NE(fetched.rawHeaders.find("X-Velmo-Relay: " + std::string(c.verdict) + "\r\n"), std::string::npos)
                << fetched.rawHeaders;
        }
        if (c.body) {
            EXPECT_EQ(fetched.bytes, c.body);
        }
    }
    std::lock_guard<std::mutex> held(lock);
    EXPECT_EQ(seen, std::vector<std::string>{"http://only-the-proxy.test/live/index.m3u8"});
    EXPECT_EQ(refusedSeen.size(), 1u);
}

TEST_F(UserProxyTest, WithNoProxySetRequestsGoDirect) {
    UseSettings(1, "", "");
    playback::LocalPlayer player(MakePlayerFolder(), L"127.0.0.1");
    HttpRecorder stream(kStreamPort, [&](const RecordedRequest&, const ResponseWriter& write) {
        Reply(write, "200 OK", "Content-Type: video/mp2t\r\n", "direct");
    });
    ASSERT_TRUE(stream.Listening());
    Play(L"http://127.0.0.1:8471/live/index.m3u8");
    EXPECT_EQ(Fetch(L"http://127.0.0.1/relay/http/127.0.0.1:8471/seg.ts").bytes, "direct");
    EXPECT_EQ(Fetch(L"http://127.0.0.1/relay/http/only-the-proxy.test/live/index.m3u8").status, 502u);
}

}  // namespace
