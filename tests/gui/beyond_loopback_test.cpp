// The in-process player's tests whose addresses lie beyond loopback: a public stream whose playlist
// names the user's devices, and host names known only to a loopback proxy. This program runs only
// where nothing but loopback exists (tests/run-without-network.sh), so a fault reaches nothing;
// started anywhere else, its tests skip themselves.
#include "gui/local_player_fixture.h"
#include "player/local_player.h"
#include "support/loopback_only.h"
#include "base/lock.h"
#include "base/text_encoding.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <wincred.h>

#include <cstdlib>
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
    player::LocalPlayer player(MakePlayerFolder(), L"127.0.0.1");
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

// Addresses of loopback's that stand for a stream server on the internet and a device of the
// user's (tests/run-without-network.sh), with names for them in the namespace's hosts file.
constexpr char kPublicAddress[] = "203.0.113.9";
constexpr char kLanAddress[] = "192.168.77.1";

// Moves `name` to `address` in the namespace's hosts file, rewriting it in place (the file is
// mounted over /etc/hosts).
void MoveName(const std::string& name, const std::string& address) {
    const char* unixPath = std::getenv("VELMO_TEST_HOSTS");
    ASSERT_NE(unixPath, nullptr) << "run through tests/run-without-network.sh";
    std::wstring path = L"Z:" + Wide(unixPath);
    for (wchar_t& c : path) if (c == L'/') c = L'\\';
    const std::string hosts = "127.0.0.1 localhost\n203.0.113.9 public.test\n192.168.77.1 router nas.test\n" + address +
                              " " + name + "\n";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, TRUNCATE_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, hosts.data(), static_cast<DWORD>(hosts.size()), &written, nullptr);
    CloseHandle(file);
}

// A stream server on the internet and a device of the user's, each recording what reaches it.
struct PublicAndLan {
    PublicAndLan()
        : publicServer(kStreamPort, Segment("public"), kPublicAddress), lan(kStreamPort, Segment("lan"), kLanAddress) {}
    static Responder Segment(std::string body) {
        return [body](const RecordedRequest&, const ResponseWriter& write) { Reply(write, "200 OK", "Content-Type: video/mp2t\r\n", body); };
    }
    HttpRecorder publicServer, lan;
};

void ExpectRefused(const std::wstring& target) {
    SCOPED_TRACE(base::WideToUtf8(target));
    const Fetched fetched = Fetch(L"http://127.0.0.1/relay/http/" + target);
    EXPECT_EQ(fetched.status, 403u) << fetched.bytes;
    EXPECT_NE(fetched.rawHeaders.find("X-Velmo-Relay: refused\r\n"), std::string::npos) << fetched.rawHeaders;
}

// A public stream whose playlist names the user's devices reaches none of them: not by literal, by
// a dotless name or a name that resolves there, nor after a channel of the user's own network
// left a connection open there. Plain http goes to the judged address with the name in Host.
TEST_F(LocalPlayerTest, APublicStreamReachesNoDeviceOfTheUsersNetwork) {
    SKIP_UNLESS_ONLY_LOOPBACK_IS_REACHABLE();
    player::LocalPlayer player(MakePlayerFolder(), L"127.0.0.1");
    PublicAndLan servers;
    ASSERT_TRUE(servers.publicServer.Listening() && servers.lan.Listening());
    // A channel of the user's own network first: its device is reached, and its connection kept.
    Play(L"http://192.168.77.1:8471/live/index.m3u8");
    EXPECT_EQ(Fetch(L"http://127.0.0.1/relay/http/192.168.77.1:8471/seg.ts").bytes, "lan");
    EXPECT_EQ(Fetch(L"http://127.0.0.1/relay/http/nas.test:8471/seg.ts").bytes, "lan");
    const size_t reachedLan = servers.lan.Requests().size();  // the playlist fetched ahead too
    Play(L"http://public.test:8471/live/index.m3u8");
    const Fetched fetched = Fetch(L"http://127.0.0.1/relay/http/public.test:8471/seg.ts");
    EXPECT_EQ(fetched.bytes, "public");
    for (const RecordedRequest& request : servers.publicServer.Requests()) EXPECT_EQ(request.host, "public.test:8471");
    for (const wchar_t* target : {L"192.168.77.1:8471/seg.ts", L"nas.test:8471/seg.ts", L"router:8471/seg.ts",
                                  L"[::ffff:192.168.77.1]:8471/seg.ts", L"3232255233:8471/seg.ts"})
        ExpectRefused(target);
    EXPECT_EQ(servers.lan.Requests().size(), reachedLan);
}

// A public name that turns private after the page was asked for fails the request that meets it,
// and opens nothing else of the user's network to the page.
TEST_F(LocalPlayerTest, ANameReboundToTheUsersNetworkReachesNothingThere) {
    SKIP_UNLESS_ONLY_LOOPBACK_IS_REACHABLE();
    player::LocalPlayer player(MakePlayerFolder(), L"127.0.0.1");
    PublicAndLan servers;
    ASSERT_TRUE(servers.publicServer.Listening() && servers.lan.Listening());
    MoveName("rebind.test", kPublicAddress);
    Play(L"http://rebind.test:8471/live/index.m3u8");
    EXPECT_EQ(Fetch(L"http://127.0.0.1/relay/http/rebind.test:8471/seg1.ts").bytes, "public");
    MoveName("rebind.test", kLanAddress);
    ExpectRefused(L"rebind.test:8471/seg2.ts");
    ExpectRefused(L"192.168.77.1:8471/seg2.ts");
    EXPECT_TRUE(servers.lan.Requests().empty());
    MoveName("rebind.test", kPublicAddress);
}

// The user's Internet settings, written where WinHttpGetIEProxyConfigForCurrentUser reads them:
// the connection's settings blob (version, counter, flags, then the proxy, bypass list and
// script address, each a length and its bytes). Flags: 1 direct, 2 proxy, 4 script, 8 detect.
// These tests run where only loopback exists (tests/run-without-network.sh): the host names
// below are known to the loopback proxy alone, so a request that skipped the proxy reaches nothing.
class UserProxyTest : public LocalPlayerTest {
protected:
    static constexpr wchar_t kConnections[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

    void UseSettings(DWORD flags, const std::string& proxy, const std::string& script, const std::string& bypass = "") {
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
        text(bypass);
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

    enum class SignIn {
        None,
        Refused,  // 407 with a scheme the relay has no credential for
        Basic,    // 407 until the request carries user:pass
    };

    // A proxy that knows the playlist of only-the-proxy.test and asks for sign-in where told to.
    static Responder Proxy(std::vector<std::string>& seen, base::Lock& lock, SignIn signIn = SignIn::None) {
        return [&seen, &lock, signIn](const RecordedRequest& request, const ResponseWriter& write) {
            // The absolute form, with the default port named or not (Wine names it).
            std::string target = request.target;
            if (const size_t port = target.find(".test:80/"); port != std::string::npos) target.erase(port + 5, 3);
            {
                std::lock_guard<base::Lock> held(lock);
                seen.push_back(target);
            }
            if (signIn == SignIn::Refused)
                Reply(write, "407 Proxy Authentication Required", "Proxy-Authenticate: Bearer realm=\"proxy\"\r\n", "");
            else if (signIn == SignIn::Basic && (request.head + "\r\n").find("\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\n") == std::string::npos)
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
    player::LocalPlayer player(MakePlayerFolder(), L"127.0.0.1");
    std::vector<std::string> seen;
    base::Lock lock;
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
    std::lock_guard<base::Lock> held(lock);
    EXPECT_EQ(seen, (std::vector<std::string>{"http://only-the-proxy.test/live/index.m3u8",
                                              "http://only-the-proxy.test/moved/index.m3u8"}));
}

// The script picks a proxy per host: ours, one that refuses, one that is not there, or none.
TEST_F(UserProxyTest, AnAutoConfigurationScriptChoosesTheProxyOfEachHost) {
    UseSettings(1 | 4, "", "http://127.0.0.1:" + std::to_string(kScriptPort) + "/proxy.pac");
    player::LocalPlayer player(MakePlayerFolder(), L"127.0.0.1");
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
    base::Lock lock;
    HttpRecorder proxy(kProxyPort, Proxy(seen, lock));
    HttpRecorder refusing(kRefusingProxyPort, Proxy(refusedSeen, lock, SignIn::Refused));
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
    std::lock_guard<base::Lock> held(lock);
    EXPECT_EQ(seen, std::vector<std::string>{"http://only-the-proxy.test/live/index.m3u8"});
    EXPECT_EQ(refusedSeen.size(), 1u);
}

// Hosts on the proxy's bypass list are connected by the relay itself, and judged as every direct
// request is; names the proxy would resolve are still refused where they resolve privately here.
// Each failure names what failed.
TEST_F(UserProxyTest, HostsTheProxyBypassesAreJudgedAsDirectOnes) {
    UseSettings(1 | 2, "127.0.0.1:" + std::to_string(kProxyPort), "", "<local>;public.test");
    player::LocalPlayer player(MakePlayerFolder(), L"127.0.0.1");
    std::vector<std::string> seen;
    base::Lock lock;
    HttpRecorder proxy(kProxyPort, Proxy(seen, lock));
    PublicAndLan servers;
    ASSERT_TRUE(proxy.Listening() && servers.publicServer.Listening() && servers.lan.Listening());
    Play(L"http://public.test:8471/live/index.m3u8");
    EXPECT_EQ(Fetch(L"http://127.0.0.1/relay/http/public.test:8471/seg.ts").bytes, "public");
    ExpectRefused(L"router:8471/seg.ts");    // bypassed: "<local>"
    ExpectRefused(L"nas.test:8471/seg.ts");  // through the proxy, but private here
    Fetched fetched = Fetch(L"http://127.0.0.1/relay/http/public.test:8474/seg.ts");
    EXPECT_EQ(fetched.status, 502u);
    EXPECT_NE(fetched.rawHeaders.find("X-Velmo-Relay: unreachable\r\n"), std::string::npos) << fetched.rawHeaders;
    EXPECT_TRUE(servers.lan.Requests().empty());
    std::lock_guard<base::Lock> held(lock);
    EXPECT_TRUE(seen.empty());
}

// A proxy that asks for a user name and password gets the one the user saved for it in the
// Windows credential store, without a prompt.
TEST_F(UserProxyTest, AProxyThatAsksForSignInGetsTheStoredCredential) {
    const std::wstring proxyAddress = L"127.0.0.1:" + std::to_wstring(kRefusingProxyPort);
    UseSettings(1 | 2, base::WideToUtf8(proxyAddress), "");
    wchar_t user[] = L"user", password[] = L"pass";
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = const_cast<wchar_t*>(proxyAddress.c_str());
    credential.UserName = user;
    credential.CredentialBlob = reinterpret_cast<BYTE*>(password);
    credential.CredentialBlobSize = sizeof(password) - sizeof(wchar_t);
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    ASSERT_TRUE(CredWriteW(&credential, 0));
    player::LocalPlayer player(MakePlayerFolder(), L"127.0.0.1");
    std::vector<std::string> seen;
    base::Lock lock;
    HttpRecorder proxy(kRefusingProxyPort, Proxy(seen, lock, SignIn::Basic));
    ASSERT_TRUE(proxy.Listening());
    Play(L"http://only-the-proxy.test/live/index.m3u8");
    const Fetched fetched = Fetch(L"http://127.0.0.1/relay/http/only-the-proxy.test/live/index.m3u8");
    CredDeleteW(proxyAddress.c_str(), CRED_TYPE_GENERIC, 0);
    EXPECT_EQ(fetched.status, 200u) << fetched.bytes;
    EXPECT_EQ(fetched.bytes, kOnlyTheProxyKnows);
}

TEST_F(UserProxyTest, WithNoProxySetRequestsGoDirect) {
    UseSettings(1, "", "");
    player::LocalPlayer player(MakePlayerFolder(), L"127.0.0.1");
    HttpRecorder stream(kStreamPort, [&](const RecordedRequest&, const ResponseWriter& write) {
        Reply(write, "200 OK", "Content-Type: video/mp2t\r\n", "direct");
    });
    ASSERT_TRUE(stream.Listening());
    Play(L"http://127.0.0.1:8471/live/index.m3u8");
    EXPECT_EQ(Fetch(L"http://127.0.0.1/relay/http/127.0.0.1:8471/seg.ts").bytes, "direct");
    EXPECT_EQ(Fetch(L"http://127.0.0.1/relay/http/only-the-proxy.test/live/index.m3u8").status, 502u);
}

}  // namespace
