// The in-process player, read as any caller of urlmon reads an address: the player folder's
// files, the program's own relay to stream servers on loopback, and what an http binding tells.
#include "gui/local_player_fixture.h"
#include "player/file_answer.h"
#include "player/local_player.h"
#include "player/player_page.h"
#include "player/player_protocol.h"
#include "relay/content_decoding.h"
#include "relay/relay_gate.h"
#include "relay/stream_relay.h"
#include "support/http_recorder.h"
#include "support/program_under_test.h"
#include "support/remote_window.h"
#include "support/run_directory.h"
#include "base/channel_options.h"
#include "base/com_object.h"
#include "base/owners.h"
#include "base/text_encoding.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <urlmon.h>
#include <wininet.h>
#include <tlhelp32.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <mutex>
#include <vector>
#include <cstring>

using namespace testing_support;

namespace {

TEST_F(LocalPlayerTest, ServesThePlayerFolderWithItsTypesAndStatusAndNothingElse) {
    // Bytes that a text conversion would change: a zero, CR LF, bytes above 0x7F.
    const std::string page = std::string("<!DOCTYPE html>\r\n<head>") + player::kRelayWhenNeeded +
                             "<title>\xE6\x92\xAD\xE6\x94\xBE</title>" + std::string("\0end", 4);
    const std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nseg0.ts\n#EXT-X-ENDLIST\n";
    std::string segment(300000, '\0');
    for (size_t i = 0; i < segment.size(); ++i) segment[i] = static_cast<char>((i * 7 + i / 188) & 0xFF);
    const std::wstring folder = MakePlayerFolder(page);
    directory.Write(L"player\\live\\sample\\index.m3u8", playlist);
    directory.Write(L"player\\live\\sample\\seg0.ts", segment);
    directory.Write(L"secret.txt", "outside the player folder");

    player::LocalPlayer player(folder, L"127.0.0.1");
    ASSERT_TRUE(player.Registered());
    // The page as the program answers it asks for streams on other servers through the relay.
    std::string answeredPage = page;
    answeredPage.replace(answeredPage.find(player::kRelayWhenNeeded), std::string(player::kRelayWhenNeeded).size(),
                         player::kRelayFirst);
    const struct {
        const char* what;
        std::wstring address;
        std::string bytes;
        std::wstring type;
        const char* cacheControl;
    } served[] = {
        // (The stream, fetched ahead through the relay, is on a port the relay refuses: nothing is sent.)
        {"page, any query", L"http://127.0.0.1/ckplayer/ckplayer.swf?c=0&p=1&a=http://127.0.0.1:9/y.m3u8&s=4", answeredPage,
         L"text/html", nullptr},
        {"plug-in", L"http://127.0.0.1/ckplayer/jym3u8.swf", "window.Hls = {};\n", L"application/javascript", nullptr},
        {"playlist", L"http://127.0.0.1/live/sample/index.m3u8", playlist, L"application/vnd.apple.mpegurl", "no-cache"},
        {"segment", L"http://127.0.0.1:80/live/sample/seg0.ts", segment, L"video/mp2t", nullptr},
    };
    for (const auto& c : served) {
        SCOPED_TRACE(c.what);
        const Fetched fetched = Fetch(c.address);
        EXPECT_EQ(fetched.result, S_OK);
        EXPECT_EQ(fetched.bytes.size(), c.bytes.size());
        EXPECT_TRUE(fetched.bytes == c.bytes) << "the bytes differ";
        EXPECT_EQ(fetched.type, c.type);
        EXPECT_EQ(fetched.status, 200u);
        EXPECT_EQ(fetched.statusText, "OK");
        EXPECT_EQ(fetched.contentLength, std::to_string(c.bytes.size()));
        EXPECT_EQ(fetched.rawHeaders.substr(0, 17), "HTTP/1.1 200 OK\r\n");
        EXPECT_EQ(fetched.rawHeaders.find("Cache-Control: no-cache") != std::string::npos, c.cacheControl != nullptr)
            << fetched.rawHeaders;
        EXPECT_EQ(fetched.responseCode, 200u) << "IHttpNegotiate::OnResponse";
        EXPECT_EQ(fetched.responseHeaders, Wide(fetched.rawHeaders));
    }
    // The page and the plug-in are answered from memory, until their files change.
    for (const auto& c : {served[0], served[1]}) EXPECT_TRUE(Fetch(c.address).bytes == c.bytes) << c.what;
    directory.Write(L"player\\hls-plugin.js", "window.Hls = { changed: true };\n");
    EXPECT_EQ(Fetch(served[1].address).bytes, "window.Hls = { changed: true };\n");
    const struct {
        const char* what;
        std::wstring address;
    } missing[] = {
        {"a live file that is not there", L"http://127.0.0.1/live/sample/seg9.ts"},
        {"a folder", L"http://127.0.0.1/live/sample"},
        {"a device", L"http://127.0.0.1/live/con"},
        {"backslashes out of the folder", L"http://127.0.0.1/live/..%5C..%5Csecret.txt"},
        {"a relay address of another scheme", L"http://127.0.0.1/relay/ftp/127.0.0.1/a.ts"},
    };
    for (const auto& c : missing) {
        SCOPED_TRACE(c.what);
        const Fetched fetched = Fetch(c.address);
        EXPECT_EQ(fetched.result, S_OK) << std::hex << fetched.result;
        EXPECT_EQ(fetched.status, 404u);
        EXPECT_EQ(fetched.responseCode, 404u);
        EXPECT_EQ(fetched.statusText, "Not Found");
        EXPECT_EQ(fetched.bytes.find("outside"), std::string::npos);
    }
    // Urlmon may resolve the dots before the handler sees them, and then pass the address on;
    // either way the file is not served.
    {
        const Fetched fetched = Fetch(L"http://127.0.0.1/live/%2e%2e/%2e%2e/secret.txt");
        EXPECT_TRUE(FAILED(fetched.result) || fetched.status == 404) << std::hex << fetched.result;
        EXPECT_EQ(fetched.bytes.find("outside"), std::string::npos);
    }
    // A file another program holds open for itself alone cannot be read: a failure, not an empty answer.
    {
        base::UniqueHandle held(CreateFileW((folder + L"\\live\\sample\\seg0.ts").c_str(), GENERIC_READ, 0, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held);
        const Fetched fetched = Fetch(L"http://127.0.0.1/live/sample/seg0.ts");
        EXPECT_TRUE(FAILED(fetched.result)) << std::hex << fetched.result;
        EXPECT_TRUE(fetched.bytes.empty());
    }
    // A segmenter holds its playlist open for writing while it rewrites it: it is served as it stands.
    {
        base::UniqueHandle writer(CreateFileW((folder + L"\\live\\sample\\index.m3u8").c_str(), GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(writer);
        const Fetched fetched = Fetch(L"http://127.0.0.1/live/sample/index.m3u8");
        EXPECT_EQ(fetched.result, S_OK);
        EXPECT_EQ(fetched.bytes, playlist);
    }
}

TEST_F(LocalPlayerTest, WithoutThePageNothingIsRegistered) {
    CreateDirectoryW((directory.Path() + L"\\player").c_str(), nullptr);
    directory.Write(L"player\\hls-plugin.js", "window.Hls = {};\n");
    EXPECT_FALSE(player::LocalPlayer(directory.Path() + L"\\player", L"127.0.0.1").Registered());
    EXPECT_FALSE(player::LocalPlayer(directory.Path() + L"\\nothing", L"127.0.0.1").Registered());
}

// An outer object that counts what reaches it, as urlmon's binding object would see it.
class Outer final : public IUnknown {
public:
    LONG queries = 0, references = 1;
    IUnknown* inner = nullptr;
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        ++queries;
        if (iid == IID_IUnknown) {
            *out = this;
            AddRef();
            return S_OK;
        }
        return inner ? inner->QueryInterface(iid, out) : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++references); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--references); }
};

TEST_F(LocalPlayerTest, TheProtocolObjectIsAggregatedAsComRequires) {
    const auto factory = player::CreatePlayerProtocolFactory(MakePlayerFolder(), L"127.0.0.1");
    ASSERT_TRUE(factory);
    Outer outer;
    void* refused = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IInternetProtocol, &refused), CLASS_E_NOAGGREGATION)
        << "an aggregated object is asked for its inner unknown only";
    EXPECT_EQ(refused, nullptr);
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
    ASSERT_NE(outer.inner, &outer);
    EXPECT_EQ(outer.references, 1) << "creating it holds no reference to the outer object";

    // Each interface the inner unknown hands out reaches the outer unknown with its IUnknown methods.
    const IID interfaces[] = {IID_IInternetProtocolRoot, IID_IInternetProtocol, IID_IWinInetInfo, IID_IWinInetHttpInfo};
    for (const IID& iid : interfaces) {
        IUnknown* part = nullptr;
        ASSERT_EQ(outer.inner->QueryInterface(iid, reinterpret_cast<void**>(&part)), S_OK);
        EXPECT_EQ(outer.references, 2) << "the reference handed out counts on the outer object";
        const LONG queries = outer.queries;
        IUnknown* back = nullptr;
        EXPECT_EQ(part->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)), S_OK);
        EXPECT_EQ(back, &outer) << "the identity is the outer object's";
        EXPECT_EQ(outer.queries, queries + 1);
        back->Release();
        part->AddRef();
        EXPECT_EQ(outer.references, 3);
        part->Release();
        part->Release();
        EXPECT_EQ(outer.references, 1);
    }
    IUnknown* none = nullptr;
    EXPECT_EQ(outer.inner->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&none)), E_NOINTERFACE);
    // The inner unknown keeps its own count, and the last release of it ends the object.
    EXPECT_EQ(outer.inner->AddRef(), 2u);
    EXPECT_EQ(outer.inner->Release(), 1u);
    EXPECT_EQ(outer.inner->Release(), 0u);
    EXPECT_EQ(outer.references, 1);

    // Standing alone, its IUnknown is its own.
    base::ComPtr<IInternetProtocol> plain;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IInternetProtocol, reinterpret_cast<void**>(plain.Put())), S_OK);
    base::ComPtr<IUnknown> identity = plain.As<IUnknown>();
    EXPECT_EQ(identity.As<IInternetProtocol>().Get(), plain.Get());
}


TEST_F(LocalPlayerTest, RelaysStreamServersAsThePlayerHostsRelayDoes) {
    const std::wstring folder = MakePlayerFolder();
    player::LocalPlayer player(folder, L"127.0.0.1");
    ASSERT_TRUE(player.Registered());
    std::string segment(2 * 1024 * 1024, '\0');
    for (size_t i = 0; i < segment.size(); ++i) segment[i] = static_cast<char>((i * 13 + i / 188) & 0xFF);
    HANDLE firstPartSeen = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> restWaited{false};
    const std::string movedTo = "http://127.0.0.1:" + std::to_string(kMovedToPort);
    HttpRecorder streams(kStreamPort, [&](const RecordedRequest& request, const ResponseWriter& write) {
        if (request.target == "/live/index.m3u8") {
            // No CORS headers, as many stream servers send.
            Reply(write, "200 OK", "Content-Type: application/x-mpegURL\r\n",
                  "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nseg1.ts\n#EXTINF:2,\nhttp://127.0.0.1:8471/other/seg2.ts\n");
        } else if (request.target == "/live/seg1.ts") {
            // Half the segment, then the rest once the client has shown it got the first half.
            write("HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nContent-Length: " + std::to_string(segment.size()) +
                  "\r\nConnection: close\r\n\r\n" + segment.substr(0, segment.size() / 2));
            restWaited = WaitForSingleObject(firstPartSeen, 10000) == WAIT_OBJECT_0;
            write(std::string_view(segment).substr(segment.size() / 2));
        } else if (request.target == "/live/range.ts") {
            const bool ranged = request.head.find("\r\nRange: bytes=2-5") != std::string::npos;
            Reply(write, ranged ? "206 Partial Content" : "200 OK", ranged ? "Content-Range: bytes 2-5/10\r\n" : "",
                  ranged ? "2345" : "0123456789");
        } else if (request.target == "/moved/index.m3u8") {
            Reply(write, "302 Found", "Location: " + movedTo + "/new/index.m3u8\r\n", "");
        } else if (request.target == "/page.html") {
            Reply(write, "200 OK", "Content-Type: text/html\r\n", "<script>alert(1)</script>");
        } else {
            Reply(write, "404 Not Found", "Content-Type: text/plain\r\n", "no such stream");
        }
    });
    HttpRecorder movedServer(kMovedToPort, [](const RecordedRequest& request, const ResponseWriter& write) {
        Reply(write, "200 OK", "Content-Type: application/vnd.apple.mpegurl\r\n",
              request.target == "/new/index.m3u8" ? "#EXTM3U\n#EXTINF:2,\nseg7.ts\n" : "");
    });
    ASSERT_TRUE(streams.Listening() && movedServer.Listening());
    Play(L"http://127.0.0.1:8471/live/index.m3u8");
    const std::wstring relay = L"http://127.0.0.1/relay/http/127.0.0.1:8471";

    // A playlist with its addresses made relay addresses, and not to be cached.
    Fetched fetched = Fetch(relay + L"/live/index.m3u8");
    EXPECT_EQ(fetched.result, S_OK);
    EXPECT_EQ(fetched.status, 200u);
    EXPECT_EQ(fetched.bytes, "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n/relay/http/127.0.0.1:8471/live/seg1.ts\n"
                             "#EXTINF:2,\n/relay/http/127.0.0.1:8471/other/seg2.ts\n");
    EXPECT_EQ(fetched.contentType, "application/vnd.apple.mpegurl");
    EXPECT_NE(fetched.rawHeaders.find("Cache-Control: no-cache\r\n"), std::string::npos) << fetched.rawHeaders;

    // A segment byte for byte, its first half handed on before the server sent the rest.
    fetched = Fetch(relay + L"/live/seg1.ts", [&](const std::string& bytes) {
        if (bytes.size() >= segment.size() / 2) SetEvent(firstPartSeen);
    });
    EXPECT_EQ(fetched.result, S_OK);
    EXPECT_EQ(fetched.status, 200u);
    EXPECT_EQ(fetched.contentLength, std::to_string(segment.size()));
    EXPECT_EQ(fetched.contentType, "application/octet-stream");
    EXPECT_TRUE(fetched.bytes == segment) << "the bytes differ (" << fetched.bytes.size() << " bytes)";
    EXPECT_TRUE(restWaited) << "the relay held the segment's first half back until its end";
    CloseHandle(firstPartSeen);

    // The engine's Range goes upstream; the part comes back with its range.
    fetched = Fetch(relay + L"/live/range.ts", nullptr, L"Range: bytes=2-5\r\n");
    EXPECT_EQ(fetched.status, 206u);
    EXPECT_EQ(fetched.bytes, "2345");
    EXPECT_NE(fetched.rawHeaders.find("Content-Range: bytes 2-5/10\r\n"), std::string::npos) << fetched.rawHeaders;

    // A playlist that moved: answered as if it stood at its new address, its segments there.
    fetched = Fetch(relay + L"/moved/index.m3u8");
    EXPECT_EQ(fetched.status, 200u);
    EXPECT_EQ(fetched.bytes, "#EXTM3U\n#EXTINF:2,\n/relay/http/127.0.0.1:8472/new/seg7.ts\n");

    // An address of another host is passed on to the ordinary http handler: on Windows it reaches
    // the server as it is; Wine's urlmon has no fall-back and fails it with the handler's answer.
    const size_t before = streams.Requests().size();
    fetched = Fetch(L"http://127.0.0.1:8471/live/index.m3u8");
    if (fetched.result == INET_E_USE_DEFAULT_PROTOCOLHANDLER) {
        EXPECT_EQ(streams.Requests().size(), before);
    } else {
        EXPECT_EQ(fetched.result, S_OK) << std::hex << fetched.result;
        EXPECT_EQ(fetched.bytes.find("/relay/"), std::string::npos) << "passed on, not relayed";
        EXPECT_EQ(streams.Requests().size(), before + 1);
    }

    // The server's status and body are passed on; pages and scripts go out as bytes only.
    const struct {
        const char* what;
        std::wstring address;
        DWORD status;
        std::string body;
    } passed[] = {
        {"a missing stream", relay + L"/live/gone.m3u8", 404, "no such stream"},
        {"a page on the stream server", relay + L"/page.html", 200, "<script>alert(1)</script>"},
    };
    for (const auto& c : passed) {
        SCOPED_TRACE(c.what);
        fetched = Fetch(c.address);
        EXPECT_EQ(fetched.status, c.status);
        EXPECT_EQ(fetched.bytes, c.body);
        EXPECT_EQ(fetched.contentType, "application/octet-stream");
    }
}

TEST_F(LocalPlayerTest, StreamServersThatCannotBeReachedGetTheRelaysVerdict) {
    player::LocalPlayer player(MakePlayerFolder(), L"127.0.0.1");
    ASSERT_TRUE(player.Registered());
    // A server that takes the request and never answers.
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HttpRecorder silent(kSilentPort, [&](const RecordedRequest&, const ResponseWriter&) {
        WaitForSingleObject(release, relay::kRelayReceiveTimeoutMs + 5000);
    });
    ASSERT_TRUE(silent.Listening());
    Play(L"http://127.0.0.1/live/index.m3u8");
    const struct {
        const char* what;
        unsigned short port;
        DWORD status;
    } cases[] = {
        {"nothing listens", kClosedPort, 502},
        {"no answer within the bound", kSilentPort, 504},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // 504 comes only from the relay's own bound: the silent server would close after it, and
        // a closed connection is a 502.
        const Fetched fetched = Fetch(L"http://127.0.0.1/relay/http/127.0.0.1:" + std::to_wstring(c.port) + L"/live/index.m3u8");
        EXPECT_EQ(fetched.status, c.status) << fetched.bytes;
        EXPECT_NE(fetched.rawHeaders.find("X-Velmo-Relay: unreachable\r\n"), std::string::npos) << fetched.rawHeaders;
    }
    SetEvent(release);
    CloseHandle(release);
}

// gzip or deflate as zlib writes them: `windowBits` 16 + 15 for gzip, 15 for a zlib stream, -15 for raw.
std::string Compressed(const std::string& text, int windowBits) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Sloppy servers: a playlist sent as text/plain from an address without ".m3u8" whose first bytes
// come alone, and answers compressed although nobody asked, all played as browsers play them.
TEST_F(LocalPlayerTest, PlaylistsOfSloppyServersAreToldByTheirContentAndDecoded) {
    player::LocalPlayer player(MakePlayerFolder(), L"127.0.0.1");
    ASSERT_TRUE(player.Registered());
    const std::string playlist = "#EXTM3U\n#EXTINF:2,\nhttp://127.0.0.1:8471/seg1.ts\n";
    const std::string rewritten = "#EXTM3U\n#EXTINF:2,\n/relay/http/127.0.0.1:8471/seg1.ts\n";
    const std::string segment(300 * 1024, 'S');
    HttpRecorder streams(kStreamPort, [&](const RecordedRequest& request, const ResponseWriter& write) {
        const std::string plain = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n";
        if (request.target == "/play?id=5") {
            write(plain + "\r\n#E");
            Sleep(300);
            write("XTM");
            Sleep(300);
            write(playlist.substr(5));
        } else if (request.target == "/short") {
            write(plain + "\r\n#E");
        } else if (request.target == "/gzip?id=5" || request.target == "/deflate?id=5" || request.target == "/raw?id=5") {
            const int bits = request.target[1] == 'g' ? 16 + MAX_WBITS : request.target[1] == 'd' ? MAX_WBITS : -MAX_WBITS;
            const std::string body = Compressed(playlist, bits);
            write(plain + "Content-Encoding: " + (bits < 0 ? "deflate" : request.target.substr(1, request.target.find('?') - 1)) +
                  "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        } else if (request.target == "/seg.ts") {
            Reply(write, "200 OK", "Content-Type: video/mp2t\r\nContent-Encoding: GZIP\r\n", Compressed(segment, 16 + MAX_WBITS));
        } else if (request.target == "/bomb.ts") {
            Reply(write, "200 OK", "Content-Encoding: gzip\r\n", Compressed(std::string(relay::kMaxDecodedBytes + 1, '\0'), 16 + MAX_WBITS));
        } else if (request.target == "/broken.ts") {
            Reply(write, "200 OK", "Content-Encoding: gzip\r\n", "not gzip at all");
        } else {
            Reply(write, "200 OK", "Content-Encoding: br\r\n", "brotli");
        }
    });
    ASSERT_TRUE(streams.Listening());
    Play(L"http://127.0.0.1:8471/play?id=5");
    const std::wstring relay = L"http://127.0.0.1/relay/http/127.0.0.1:8471";
    const struct {
        const wchar_t* path;
        DWORD status;
        std::string bytes;  // empty: the relay's verdict
    } cases[] = {
        {L"/play?id=5", 200, rewritten},
        {L"/short", 200, "#E"},
        {L"/gzip?id=5", 200, rewritten},
        {L"/deflate?id=5", 200, rewritten},
        {L"/raw?id=5", 200, rewritten},
        {L"/seg.ts", 200, segment},
        {L"/broken.ts", 502, ""},
        {L"/brotli", 502, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(base::WideToUtf8(c.path));
        const Fetched fetched = Fetch(relay + c.path);
        EXPECT_EQ(fetched.status, c.status) << fetched.bytes.substr(0, 200);
        if (!c.bytes.empty()) EXPECT_TRUE(fetched.bytes == c.bytes) << fetched.bytes.substr(0, 200);
        else EXPECT_NE(fetched.rawHeaders.find("X-Velmo-Relay: "), std::string::npos) << fetched.rawHeaders;
    }
    // A small answer that inflates past the bound is cut off there: refused, or failed midway.
    const Fetched bomb = Fetch(relay + L"/bomb.ts");
    EXPECT_TRUE(bomb.status == 502 || FAILED(bomb.result)) << bomb.status;
    EXPECT_LE(bomb.bytes.size(), relay::kMaxDecodedBytes);
}

// The relay's cookies go back as a browser sends them: to the host that set them (not another name
// of the same machine), on their path, kept from a redirect, never a Secure one over plain http.
TEST_F(LocalPlayerTest, CookiesGoBackOnlyWhereABrowserSendsThem) {
    player::LocalPlayer player(MakePlayerFolder(), L"127.0.0.1");
    ASSERT_TRUE(player.Registered());
    HttpRecorder streams(kStreamPort, [&](const RecordedRequest& request, const ResponseWriter& write) {
        if (request.target == "/live/index.m3u8") {
            Reply(write, "200 OK",
                  "Content-Type: application/vnd.apple.mpegurl\r\nSet-Cookie: token=abc\r\nSet-Cookie: sec=1; Secure\r\n"
                  "Set-Cookie: elsewhere=1; Path=/other\r\n",
                  "#EXTM3U\n#EXTINF:2,\nseg.ts\n");
        } else if (request.target == "/moved") {
            Reply(write, "302 Found", "Set-Cookie: hop=1; Path=/\r\nLocation: /live/seg.ts\r\n", "");
        } else {
            const size_t at = request.head.find("\r\nCookie: ");
            const std::string cookie = at == std::string::npos ? "(none)" : request.head.substr(at + 10, request.head.find("\r\n", at + 2) - at - 10);
            Reply(write, "200 OK", "Content-Type: video/mp2t\r\n", cookie);
        }
    });
    ASSERT_TRUE(streams.Listening());
    Play(L"http://127.0.0.1:8471/live/index.m3u8");
    EXPECT_EQ(Fetch(L"http://127.0.0.1/relay/http/127.0.0.1:8471/live/index.m3u8").status, 200u);
    EXPECT_EQ(Fetch(L"http://127.0.0.1/relay/http/127.0.0.1:8471/live/seg.ts").bytes, "token=abc");
    EXPECT_EQ(Fetch(L"http://127.0.0.1/relay/http/127.0.0.1:8471/moved").bytes, "token=abc; hop=1");
    EXPECT_EQ(Fetch(L"http://127.0.0.1/relay/http/localhost:8471/live/seg.ts").bytes, "(none)");
}

// A channel whose server wants its own Referer, User-Agent and Origin: every request the relay
// makes for it carries them (the playlist, its key and segment, each hop of a redirect, what was
// fetched ahead); a channel played after it carries none.
TEST_F(LocalPlayerTest, AChannelsRequestOptionsGoWithEveryRequestOfItAndOfNoOtherChannel) {
    player::LocalPlayer player(MakePlayerFolder(), L"127.0.0.1");
    ASSERT_TRUE(player.Registered());
    const std::string agent = "Mozilla/5.0 (Guarded; x64) Player/1.0";
    const auto header = [](const RecordedRequest& request, const std::string& name) {
        const size_t at = request.head.find("\r\n" + name + ": ");
        if (at == std::string::npos) return std::string("(none)");
        const size_t start = at + 4 + name.size();
        return request.head.substr(start, request.head.find("\r\n", start) - start);
    };
    std::vector<std::string> refused;
    HttpRecorder streams(kStreamPort, [&](const RecordedRequest& request, const ResponseWriter& write) {
        if (request.target == "/open/headers") {
            Reply(write, "200 OK", "Content-Type: application/octet-stream\r\n",
                  header(request, "Referer") + "|" + header(request, "User-Agent").substr(0, 6) + "|" + header(request, "Origin"));
        } else if (header(request, "Referer") != "https://guard.example/p?a=1&b=2" || header(request, "User-Agent") != agent ||
                   header(request, "Origin") != "https://guard.example") {
            refused.push_back(request.target);
            Reply(write, "403 Forbidden", "", "");
        } else if (request.target == "/g/index.m3u8") {
            Reply(write, "200 OK", "Content-Type: application/vnd.apple.mpegurl\r\n",
                  "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\"\n#EXTINF:2,\ns0.ts\n");
        } else if (request.target == "/g/moved.ts") {
            Reply(write, "302 Found", "Location: /g/s0.ts\r\n", "");
        } else {
            Reply(write, "200 OK", "Content-Type: video/mp2t\r\n", "ok " + request.target);
        }
    });
    ASSERT_TRUE(streams.Listening());
    base::ChannelOptions options;
    options.referer = "https://guard.example/p?a=1&b=2";
    options.userAgent = agent;
    options.origin = "https://guard.example";
    const std::wstring page = player::ChannelPageAddress(L"127.0.0.1:8471/g/index.m3u8", options.Encoded());
    ASSERT_EQ(Fetch(page).status, 200u);
    const std::wstring relay = L"http://127.0.0.1/relay/http/127.0.0.1:8471/g/";
    const Fetched playlist = Fetch(relay + L"index.m3u8");
    EXPECT_EQ(playlist.status, 200u);
    EXPECT_NE(playlist.bytes.find("/relay/http/127.0.0.1:8471/g/s0.ts"), std::string::npos) << playlist.bytes;
    EXPECT_EQ(Fetch(relay + L"k.key").status, 200u);
    EXPECT_EQ(Fetch(relay + L"s0.ts").bytes, "ok /g/s0.ts");
    EXPECT_EQ(Fetch(relay + L"moved.ts").bytes, "ok /g/s0.ts");
    // The address the page makes for the host's relay carries them too; this relay reads past them.
    EXPECT_EQ(Fetch(L"http://127.0.0.1/relay/opt-" + Wide(options.Encoded()) + L"/http/127.0.0.1:8471/g/s0.ts").bytes, "ok /g/s0.ts");
    EXPECT_EQ(refused, std::vector<std::string>());
    // The next channel, without options: nothing of the last one's.
    Play(L"http://127.0.0.1:8471/open/headers");
    EXPECT_EQ(Fetch(L"http://127.0.0.1/relay/http/127.0.0.1:8471/open/headers").bytes, "(none)|Mozill|(none)");
}

constexpr unsigned short kAheadPort = 8466, kChangedPort = 8467;

size_t CountOf(HttpRecorder& server, const std::string& target) {
    const std::vector<std::string> targets = server.Targets();
    return static_cast<size_t>(std::count(targets.begin(), targets.end(), target));
}

TEST_F(LocalPlayerTest, TheStreamIsFetchedWhileThePageLoadsAndReachesItsServerOnce) {
    player::LocalPlayer player(MakePlayerFolder(), L"127.0.0.1");
    ASSERT_TRUE(player.Registered());
    const std::string segment(300 * 1024, 'S');
    HttpRecorder streams(kAheadPort, [&](const RecordedRequest& request, const ResponseWriter& write) {
        if (request.target == "/ch/index.m3u8") {
            // Live, five segments of 2 s: the plug-in starts on the third, under its key.
            std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\"\n";
            for (int i = 0; i < 5; ++i) playlist += "#EXTINF:2,\ns" + std::to_string(i) + ".ts\n";
            Reply(write, "200 OK", "Content-Type: application/vnd.apple.mpegurl\r\n", playlist);
        } else if (request.target == "/ch/k.key") {
            Reply(write, "200 OK", "Content-Type: application/octet-stream\r\n", "0123456789abcdef");
        } else if (request.target == "/ch/s2.ts") {
            Reply(write, "200 OK", "Content-Type: video/mp2t\r\n", segment);
        } else {
            Reply(write, "404 Not Found", "", "");
        }
    });
    ASSERT_TRUE(streams.Listening());
    Play(L"http://127.0.0.1:8466/ch/index.m3u8");
    // Nothing has asked for the stream yet: the page's request alone brought it.
    EXPECT_TRUE(WaitUntil([&] { return CountOf(streams, "/ch/s2.ts") == 1 && CountOf(streams, "/ch/k.key") == 1; }, 10000))
        << testing::PrintToString(streams.Targets());
    const std::wstring relay = L"http://127.0.0.1/relay/http/127.0.0.1:8466/ch/";
    Fetched fetched = Fetch(relay + L"index.m3u8");
    EXPECT_EQ(fetched.status, 200u);
    EXPECT_NE(fetched.bytes.find("\n/relay/http/127.0.0.1:8466/ch/s2.ts\n"), std::string::npos) << fetched.bytes;
    EXPECT_NE(fetched.rawHeaders.find("Cache-Control: no-cache\r\n"), std::string::npos) << fetched.rawHeaders;
    fetched = Fetch(relay + L"k.key");
    EXPECT_EQ(fetched.bytes, "0123456789abcdef");
    fetched = Fetch(relay + L"s2.ts");
    EXPECT_EQ(fetched.status, 200u);
    EXPECT_EQ(fetched.contentLength, std::to_string(segment.size()));
    EXPECT_TRUE(fetched.bytes == segment) << fetched.bytes.size() << " bytes";
    for (const char* target : {"/ch/index.m3u8", "/ch/k.key", "/ch/s2.ts"}) EXPECT_EQ(CountOf(streams, target), 1u) << target;
    // What was fetched ahead is handed on once: the next reload of the live playlist is the server's.
    EXPECT_EQ(Fetch(relay + L"index.m3u8").status, 200u);
    EXPECT_EQ(CountOf(streams, "/ch/index.m3u8"), 2u);
}

// A channel the user rests on is fetched as a page played would fetch it, and the page then asked
// for takes it; a second rest drops the first; resting on the channel playing fetches nothing.
TEST_F(LocalPlayerTest, ARestedChannelIsFetchedAheadAndTakenByItsPage) {
    player::LocalPlayer player(MakePlayerFolder(), L"127.0.0.1");
    ASSERT_TRUE(player.Registered());
    HttpRecorder streams(kAheadPort, [&](const RecordedRequest& request, const ResponseWriter& write) {
        const std::string& target = request.target;
        if (target.size() > 12 && target.compare(target.size() - 11, 11, "/index.m3u8") == 0) {
            Reply(write, "200 OK", "Content-Type: application/vnd.apple.mpegurl\r\n",
                  "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\ns0.ts\n#EXTINF:2,\ns1.ts\n");
        } else {
            Reply(write, "200 OK", "Content-Type: video/mp2t\r\n", std::string(1000, 'S'));
        }
    });
    ASSERT_TRUE(streams.Listening());
    const auto page = [](const char* channel) {
        return player::ChannelPageAddress(Wide(std::string("127.0.0.1:8466/") + channel + "/index.m3u8"));
    };
    player.Rest(page("a"));
    EXPECT_TRUE(WaitUntil([&] { return CountOf(streams, "/a/s0.ts") == 1; }, 10000)) << testing::PrintToString(streams.Targets());
    player.Rest(page("b"));
    EXPECT_TRUE(WaitUntil([&] { return CountOf(streams, "/b/s0.ts") == 1; }, 10000)) << testing::PrintToString(streams.Targets());
    // The page of the rested channel takes its playlist and segment: its server is asked once.
    ASSERT_EQ(Fetch(page("b")).status, 200u);
    const std::wstring relay = L"http://127.0.0.1/relay/http/127.0.0.1:8466/";
    EXPECT_EQ(Fetch(relay + L"b/index.m3u8").status, 200u);
    EXPECT_EQ(Fetch(relay + L"b/s0.ts").bytes.size(), 1000u);
    EXPECT_EQ(CountOf(streams, "/b/index.m3u8"), 1u);
    EXPECT_EQ(CountOf(streams, "/b/s0.ts"), 1u);
    // The first rest was dropped by the second: its page fetches anew.
    ASSERT_EQ(Fetch(page("a")).status, 200u);
    EXPECT_EQ(Fetch(relay + L"a/index.m3u8").status, 200u);
    EXPECT_EQ(CountOf(streams, "/a/index.m3u8"), 2u);
    // Its first segment, which the page's start fetches ahead, may still be on its way on a busy
    // machine: counted once it is there.
    EXPECT_TRUE(WaitUntil([&] { return CountOf(streams, "/a/s0.ts") == 2; }, 10000)) << testing::PrintToString(streams.Targets());
    // Resting on the channel playing fetches nothing more.
    const size_t before = streams.Targets().size();
    player.Rest(page("a"));
    Pump(500);
    EXPECT_EQ(streams.Targets().size(), before) << testing::PrintToString(streams.Targets());
}

// A rested live byte stream is opened itself, once: the page of that channel reads its pieces from
// the same connection; a new rest closes it.
TEST_F(LocalPlayerTest, ARestedLiveByteStreamIsOpenedAheadAndReadByItsPage) {
    player::LocalPlayer player(MakePlayerFolder(), L"127.0.0.1");
    ASSERT_TRUE(player.Registered());
    std::atomic<int> open{0};
    HttpRecorder streams(kAheadPort, [&](const RecordedRequest&, const ResponseWriter& write) {
        ++open;
        // An endless MPEG-TS answer: packets on their sync byte, without a length.
        write("HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\n\r\n");
        std::string packets;
        for (int i = 0; i < 20; ++i) packets += '\x47' + std::string(187, 'T');
        while (write(packets)) Sleep(20);
        --open;
    });
    ASSERT_TRUE(streams.Listening());
    const auto page = [](const char* group) {
        return player::ChannelPageAddress(Wide(std::string("127.0.0.1:8466/udp/") + group));
    };
    player.Rest(page("127.0.0.11:1234"));
    ASSERT_TRUE(WaitUntil([&] { return open == 1; }, 10000)) << testing::PrintToString(streams.Targets());
    ASSERT_EQ(Fetch(page("127.0.0.11:1234")).status, 200u);
    const Fetched piece = Fetch(L"http://127.0.0.1/relay/live-0/http/127.0.0.1:8466/udp/127.0.0.11:1234");
    EXPECT_EQ(piece.status, 200u);
    EXPECT_FALSE(piece.bytes.empty());
    EXPECT_EQ(streams.Targets().size(), 1u) << "the page opened the stream again";
    // A new rest drops the last: the rested stream that is not played is closed.
    player.Rest(page("127.0.0.12:1234"));
    EXPECT_TRUE(WaitUntil([&] { return streams.Targets().size() == 2; }, 10000));
    player.Rest(page("127.0.0.13:1234"));
    EXPECT_TRUE(WaitUntil([&] { return streams.Targets().size() == 3 && open == 2; }, 10000))
        << open << " open: " << testing::PrintToString(streams.Targets());
    // A channel played without a rest opens its stream once too: for its pieces, not ahead.
    ASSERT_EQ(Fetch(page("127.0.0.14:1234")).status, 200u);
    EXPECT_EQ(Fetch(L"http://127.0.0.1/relay/live-0/http/127.0.0.1:8466/udp/127.0.0.14:1234").status, 200u);
    Pump(500);
    EXPECT_EQ(CountOf(streams, "/udp/127.0.0.14:1234"), 1u);
    // Another page played ends its streams.
    ASSERT_EQ(Fetch(player::ChannelPageAddress(L"127.0.0.1:8473/other/index.m3u8")).status, 200u);
    EXPECT_TRUE(WaitUntil([&] { return open == 0; }, 10000)) << open << " still open";
}

// The real program, driven by real input: a row the user rests on is fetched before Enter; rows
// passed over with the keys fetch nothing; the page played then takes what the rest fetched.
TEST_F(LocalPlayerTest, RestingOnARowFetchesItsChannelBeforeEnter) {
    MakePlayerFolder();
    HttpRecorder streams(kAheadPort, [&](const RecordedRequest& request, const ResponseWriter& write) {
        const std::string& target = request.target;
        if (target.size() > 12 && target.compare(target.size() - 11, 11, "/index.m3u8") == 0)
            Reply(write, "200 OK", "Content-Type: application/vnd.apple.mpegurl\r\n", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\ns0.ts\n");
        else
            Reply(write, "200 OK", "Content-Type: video/mp2t\r\n", std::string(1000, 'S'));
    });
    ASSERT_TRUE(streams.Listening());
    directory.Write(L"Velmo.dll", "Live\r\n");
    std::string channels;
    for (const char* name : {"a", "b", "c", "d"})
        channels += std::string("<c src=\"http://127.0.0.1:8466/") + name + "/index.m3u8\" label=\"" + name + "\" />\r\n";
    directory.Write(L"Live.dll", channels);
    ProgramUnderTest program(directory);
    ASSERT_TRUE(program.Window());
    const HWND list = program.Control(app::超级列表框1);
    program.PickCategory(0);
    ASSERT_TRUE(WaitUntil([&] { return ListRowCount(list) == 4; }));
    EXPECT_TRUE(streams.Targets().empty()) << testing::PrintToString(streams.Targets());

    program.Click(list, ListRowCentre(list, 0));
    EXPECT_TRUE(WaitUntil([&] { return CountOf(streams, "/a/s0.ts") == 1; }, 5000)) << testing::PrintToString(streams.Targets());
    program.TypeKey(VK_DOWN);  // b, passed over
    program.TypeKey(VK_DOWN);  // c, rested on
    EXPECT_TRUE(WaitUntil([&] { return CountOf(streams, "/c/s0.ts") == 1; }, 5000)) << testing::PrintToString(streams.Targets());
    Pump(500);
    EXPECT_EQ(CountOf(streams, "/b/index.m3u8"), 0u) << "a row passed over was fetched";
    program.TypeKey(VK_RETURN);
    EXPECT_TRUE(WaitUntil([&] { return WindowText(program.Window()).find(L"c") != std::wstring::npos; }, 5000));
    Pump(1000);
    EXPECT_EQ(CountOf(streams, "/c/index.m3u8"), 1u) << "the page played fetched its channel again";
    // A row played at once (no rest) is fetched by its page's request: pages do reach the relay here.
    program.Click(list, ListRowCentre(list, 3), true);
    EXPECT_TRUE(WaitUntil([&] { return CountOf(streams, "/d/s0.ts") == 1; }, 5000)) << testing::PrintToString(streams.Targets());
    Pump(1000);
    EXPECT_EQ(CountOf(streams, "/d/index.m3u8"), 1u) << "resting on the row playing fetched it again";
    EXPECT_EQ(program.CloseAndWait(), 0u);
}

// Handles this process has open, counted one by one (the system's own count is, under Wine, the
// size of the handle table, which only grows).
size_t OpenHandles() {
    size_t open = 0;
    DWORD flags = 0;
    for (ULONG_PTR value = 4; value < 4 * 65536; value += 4)
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++open;
    return open;
}

TEST_F(LocalPlayerTest, RelayedRequestsLeaveNoHandleBehind) {
    player::LocalPlayer player(MakePlayerFolder(), L"127.0.0.1");
    ASSERT_TRUE(player.Registered());
    HttpRecorder streams(kAheadPort, [&](const RecordedRequest& request, const ResponseWriter& write) {
        if (request.target.rfind("/ch/index.m3u8", 0) == 0) {
            Reply(write, "200 OK", "Content-Type: application/vnd.apple.mpegurl\r\n",
                  "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\ns0.ts\n");
        } else {
            Reply(write, "200 OK", "Content-Type: video/mp2t\r\n", std::string(64 * 1024, 'S'));
        }
    });
    ASSERT_TRUE(streams.Listening());
    Play(L"http://127.0.0.1:8466/ch/index.m3u8");
    const std::wstring relay = L"http://127.0.0.1/relay/http/127.0.0.1:8466/ch/";
    // An evening's requests in small: each answer is written by the relay's thread while the
    // engine's thread reads it, so whatever a meeting of the two costs shows here many times over.
    const auto fetchSome = [&](int count) {
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(Fetch(relay + L"index.m3u8?n=" + std::to_wstring(i)).status, 200u);
            ASSERT_EQ(Fetch(relay + L"s" + std::to_wstring(i) + L".ts").status, 200u);
        }
    };
    fetchSome(20);  // what the first requests create for all later ones (sessions, pools)
    const size_t before = OpenHandles();
    fetchSome(150);
    const bool settled = WaitUntil([&] { return OpenHandles() <= before + 5; }, 10000);
    EXPECT_TRUE(settled) << OpenHandles() << " handles open after 300 relayed requests, " << before << " before";
}

TEST_F(LocalPlayerTest, AChannelChangeClosesWhatWasFetchedAheadAndRequestsNeverWaitForEachOther) {
    player::LocalPlayer player(MakePlayerFolder(), L"127.0.0.1");
    ASSERT_TRUE(player.Registered());
    std::atomic<bool> closed{false};
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HttpRecorder streams(kChangedPort, [&](const RecordedRequest& request, const ResponseWriter& write) {
        if (request.target == "/big/index.m3u8") {
            Reply(write, "200 OK", "Content-Type: application/vnd.apple.mpegurl\r\n",
                  "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nbig.ts\n#EXT-X-ENDLIST\n");
        } else if (request.target == "/big/big.ts") {
            // 100 MB, a piece at a time, for as long as the client takes them.
            if (!write("HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nContent-Length: 104857600\r\n\r\n")) return;
            const std::string piece(64 * 1024, 'B');
            for (int i = 0; i < 1600; ++i) {
                if (!write(piece)) {
                    closed = true;
                    return;
                }
            }
        } else if (request.target == "/slow/half.ts") {
            // Half now (more than the engine's binding holds back to tell the type), half on release.
            write("HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nContent-Length: 131072\r\n\r\n" + std::string(65536, 'h'));
            WaitForSingleObject(release, 15000);
            write(std::string(65536, 'd'));
        } else {
            Reply(write, "200 OK", "Content-Type: application/vnd.apple.mpegurl\r\n", "#EXTM3U\n#EXTINF:2,\nx.ts\n");
        }
    });
    ASSERT_TRUE(streams.Listening());
    Play(L"http://127.0.0.1:8467/big/index.m3u8");
    ASSERT_TRUE(WaitUntil([&] { return CountOf(streams, "/big/big.ts") == 1; }, 10000));
    EXPECT_FALSE(closed);
    // The next channel: the stream server of the last one sees its connection closed.
    Play(L"http://127.0.0.1:8467/other/index.m3u8");
    EXPECT_TRUE(WaitUntil([&] { return closed.load(); }, 5000)) << "the segment fetched ahead was not given up";

    // A playlist is answered while a segment of the same server is still coming.
    auto slow = base::ComPtr<Collector>::Adopt(new Collector());
    ASSERT_TRUE(SUCCEEDED(slow->Start(L"http://127.0.0.1/relay/http/127.0.0.1:8467/slow/half.ts")));
    ASSERT_TRUE(WaitUntil([&] { return slow->bytes.size() == 65536; }, 10000));
    const Fetched playlist = Fetch(L"http://127.0.0.1/relay/http/127.0.0.1:8467/live/now.m3u8");
    EXPECT_EQ(playlist.status, 200u);
    EXPECT_FALSE(slow->stopped) << "the playlist waited for the segment";
    SetEvent(release);
    EXPECT_TRUE(WaitUntil([&] { return slow->stopped; }, 10000));
    EXPECT_TRUE(slow->bytes == std::string(65536, 'h') + std::string(65536, 'd')) << slow->bytes.size() << " bytes";
    CloseHandle(release);
}

// Threads of a process, as the system lists them.
size_t ThreadsOf(DWORD processId) {
    base::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    size_t count = 0;
    for (BOOL more = Thread32First(snapshot.Get(), &entry); more; more = Thread32Next(snapshot.Get(), &entry))
        count += entry.th32OwnerProcessID == processId;
    return count;
}

// A connection to a loopback port with a GET for `target` sent on it; INVALID_SOCKET when nothing
// took the connection.
SOCKET SendLoopbackGet(unsigned short port, const std::string& target) {
    SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        closesocket(client);
        return INVALID_SOCKET;
    }
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    send(client, request.data(), static_cast<int>(request.size()), 0);
    return client;
}

// Sends a request to the bridge and goes away after `lingerMs`, as a page that is left does.
void RequestAndLeave(unsigned short port, const std::string& target, DWORD lingerMs) {
    const SOCKET client = SendLoopbackGet(port, target);
    if (client == INVALID_SOCKET) return;
    Sleep(lingerMs);
    closesocket(client);
}

// The engine gives up a request when its page goes (a channel change): through the bridge, whose
// client goes away, as the engine's abort. Under Wine a closed WinHTTP request ends only at its
// time-out; the cap is what bounds it there, and its end is what frees the threads.
TEST_F(LocalPlayerTest, ZappingAcrossDeadServersIsCappedAndLeavesNothingOnceItsTimeOutHasPassed) {
    constexpr unsigned short kBridgePort = 8478, kTricklePort = 8479;
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<size_t> blackHoleRequests{0}, trickling{0}, mostTrickling{0};
    HttpRecorder blackHole(kSilentPort, [&](const RecordedRequest&, const ResponseWriter&) {
        ++blackHoleRequests;
        WaitForSingleObject(release, 60000);
    });
    HttpRecorder trickle(kTricklePort, [&](const RecordedRequest& request, const ResponseWriter& write) {
        if (request.target == "/live/index.m3u8") return Reply(write, "200 OK", "", "#EXTM3U\n#EXTINF:2,\nseg1.ts\n");
        const size_t now = ++trickling;
        for (size_t most = mostTrickling; now > most && !mostTrickling.compare_exchange_weak(most, now);) {
        }
        write("HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nContent-Length: 100000000\r\n\r\n");
        while (WaitForSingleObject(release, 100) == WAIT_TIMEOUT && write(std::string(188, 'G'))) {
        }
        --trickling;
    });
    ASSERT_TRUE(blackHole.Listening() && trickle.Listening());

    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring bridge(exe);
    bridge.erase(bridge.find_last_of(L'\\') + 1);
    std::wstring commandLine = L"\"" + bridge + L"player_bridge.exe\" " + std::to_wstring(kBridgePort) + L" \"" + MakePlayerFolder() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    CloseHandle(process.hThread);
    base::UniqueHandle bridgeProcess(process.hProcess);
    const std::string stream = "http://127.0.0.1:" + std::to_string(kTricklePort) + "/live/index.m3u8";
    // The bridge plays a stream of the user's own, and relays its playlist once (WinHTTP is then set up).
    const auto get = [&](const std::string& target) {
        std::string answer;
        WaitUntil([&] {
            const SOCKET client = SendLoopbackGet(kBridgePort, target);
            if (client == INVALID_SOCKET) return false;
            char buffer[4096];
            for (int got; (got = recv(client, buffer, sizeof(buffer), 0)) > 0;) answer.append(buffer, got);
            closesocket(client);
            return true;
        }, 20000);
        return answer;
    };
    ASSERT_NE(get("/ckplayer/ckplayer.swf?a=" + stream).find(" 200 "), std::string::npos);
    ASSERT_NE(get("/relay/http/127.0.0.1:" + std::to_string(kTricklePort) + "/live/index.m3u8").find("#EXTM3U"), std::string::npos);
    Sleep(2000);
    const size_t baseline = ThreadsOf(process.dwProcessId);

    std::atomic<bool> zapping{true};
    std::atomic<size_t> peak{0};
    std::thread watch([&] {
        while (zapping) {
            peak = std::max(peak.load(), ThreadsOf(process.dwProcessId));
            Sleep(20);
        }
    });
    for (int zap = 0; zap < 150; ++zap) {
        for (unsigned short port : {kSilentPort, kTricklePort})
            RequestAndLeave(kBridgePort, "/relay/http/127.0.0.1:" + std::to_string(port) + "/seg" + std::to_string(zap) + ".ts", 10);
    }
    Sleep(1000);
    zapping = false;
    watch.join();
    EXPECT_LE(blackHoleRequests.load(), relay::kMaxRelayedPerServer);
    // The trickling server sees a closed connection only at its next write or two, while the
    // relay's slot is free at once: it counts some of its connections twice.
    EXPECT_LE(mostTrickling.load(), 2 * relay::kMaxRelayedPerServer);
    EXPECT_LE(peak.load(), baseline + relay::kMaxRelayed + 8) << "baseline " << baseline;
    // Once the relay's time-out has passed, what the zaps held is gone.
    const bool settled = WaitUntil([&] { return ThreadsOf(process.dwProcessId) <= baseline + 2; },
                                   relay::kRelayReceiveTimeoutMs + 15000);
    EXPECT_TRUE(settled) << ThreadsOf(process.dwProcessId) << " threads against " << baseline << " before";
    EXPECT_LE(blackHoleRequests.load(), relay::kMaxRelayedPerServer) << "a request given up while it waited was sent";
    std::printf("zapping: %zu threads before, %zu at the peak, %zu after; %zu requests reached the black hole, at most %zu "
                "trickled at once\n",
                baseline, peak.load(), ThreadsOf(process.dwProcessId), blackHoleRequests.load(), mostTrickling.load());
    TerminateProcess(bridgeProcess.Get(), 0);
    WaitForSingleObject(bridgeProcess.Get(), 5000);
    SetEvent(release);
    CloseHandle(release);
}

}  // namespace
