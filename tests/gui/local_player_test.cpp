// The player folder answered in this process, read as any caller of urlmon reads an address.
#include "playback/local_player.h"
#include "support/run_directory.h"
#include "base/com_object.h"
#include "base/owners.h"

#include <gtest/gtest.h>

#include <urlmon.h>

using namespace testing_support;

namespace {

// Collects what a binding delivers: the bytes and the MIME type it was told.
class Collector final : public base::ComObject<Collector, IBindStatusCallback> {
public:
    std::string bytes;
    std::wstring type;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_IBindStatusCallback) return Give(out, static_cast<IBindStatusCallback*>(this));
        return E_NOINTERFACE;
    }
    STDMETHODIMP OnStartBinding(DWORD, IBinding*) override { return S_OK; }
    STDMETHODIMP GetPriority(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP OnLowResource(DWORD) override { return S_OK; }
    STDMETHODIMP OnProgress(ULONG, ULONG, ULONG status, LPCWSTR text) override {
        if (status == BINDSTATUS_MIMETYPEAVAILABLE && text) type = text;
        return S_OK;
    }
    STDMETHODIMP OnStopBinding(HRESULT, LPCWSTR) override { return S_OK; }
    STDMETHODIMP GetBindInfo(DWORD* flags, BINDINFO* info) override {
        *flags = BINDF_ASYNCHRONOUS | BINDF_ASYNCSTORAGE | BINDF_PULLDATA;
        const ULONG size = info->cbSize;
        ZeroMemory(info, size);
        info->cbSize = size;
        return S_OK;
    }
    STDMETHODIMP OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM* medium) override {
        if (!medium || medium->tymed != TYMED_ISTREAM) return S_OK;
        char buffer[65536];
        ULONG read = 0;
        while (SUCCEEDED(medium->pstm->Read(buffer, sizeof(buffer), &read)) && read > 0) bytes.append(buffer, read);
        return S_OK;
    }
    STDMETHODIMP OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }

private:
    friend ComObject;
    ~Collector() = default;
};

struct Fetched {
    HRESULT result;
    std::string bytes;
    std::wstring type;
};

Fetched Fetch(const std::wstring& address) {
    auto collector = base::ComPtr<IBindStatusCallback>::Adopt(new Collector);
    const HRESULT result = URLOpenStreamW(nullptr, address.c_str(), 0, collector.Get());
    const auto* c = static_cast<Collector*>(collector.Get());
    return {result, c->bytes, c->type};
}

class LocalPlayerTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
    void TearDown() override { CoUninitialize(); }
    RunDirectory directory;
};

TEST_F(LocalPlayerTest, ServesThePlayerFolderWithItsTypesAndNothingElse) {
    // Bytes that a text conversion would change: a zero, CR LF, bytes above 0x7F.
    const std::string page = "<!DOCTYPE html>\r\n<title>\xE6\x92\xAD\xE6\x94\xBE</title>\0end";
    const std::string plugin = "window.Hls = {};\n";
    const std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nseg0.ts\n#EXT-X-ENDLIST\n";
    std::string segment(300000, '\0');
    for (size_t i = 0; i < segment.size(); ++i) segment[i] = static_cast<char>((i * 7 + i / 188) & 0xFF);
    const std::wstring folder = directory.Path() + L"\\player";
    for (const wchar_t* sub : {L"\\player", L"\\player\\live", L"\\player\\live\\sample"})
        CreateDirectoryW((directory.Path() + sub).c_str(), nullptr);
    directory.Write(L"player\\player.html", std::string_view(page.data(), page.size() + 4));
    directory.Write(L"player\\hls-plugin.js", plugin);
    directory.Write(L"player\\live\\sample\\index.m3u8", playlist);
    directory.Write(L"player\\live\\sample\\seg0.ts", segment);
    directory.Write(L"secret.txt", "outside the player folder");

    playback::LocalPlayer player(folder, L"127.0.0.1");
    ASSERT_TRUE(player.Registered());
    const struct {
        const char* what;
        std::wstring address;
        std::string bytes;
        std::wstring type;
    } served[] = {
        {"page, any query", L"http://127.0.0.1/ckplayer/ckplayer.swf?c=0&p=1&a=http://x/y.m3u8&s=4",
         std::string(page.data(), page.size() + 4), L"text/html; charset=utf-8"},
        {"plug-in", L"http://127.0.0.1/ckplayer/jym3u8.swf", plugin, L"application/javascript"},
        {"playlist", L"http://127.0.0.1/live/sample/index.m3u8", playlist, L"application/vnd.apple.mpegurl"},
        {"segment", L"http://127.0.0.1:80/live/sample/seg0.ts", segment, L"video/mp2t"},
    };
    for (const auto& c : served) {
        SCOPED_TRACE(c.what);
        const Fetched fetched = Fetch(c.address);
        EXPECT_EQ(fetched.result, S_OK);
        EXPECT_EQ(fetched.bytes.size(), c.bytes.size());
        EXPECT_TRUE(fetched.bytes == c.bytes) << "the bytes differ";
        EXPECT_EQ(fetched.type, c.type);
    }
    const struct {
        const char* what;
        std::wstring address;
    } missing[] = {
        {"a live file that is not there", L"http://127.0.0.1/live/sample/seg9.ts"},
        {"a folder", L"http://127.0.0.1/live/sample"},
        {"a device", L"http://127.0.0.1/live/con"},
    };
    for (const auto& c : missing) {
        SCOPED_TRACE(c.what);
        const Fetched fetched = Fetch(c.address);
        EXPECT_EQ(fetched.result, INET_E_OBJECT_NOT_FOUND);
        EXPECT_TRUE(fetched.bytes.empty());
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
    // Urlmon may resolve the dots before the handler sees them; either way the file is not served.
    for (const wchar_t* outside : {L"http://127.0.0.1/live/%2e%2e/%2e%2e/secret.txt", L"http://127.0.0.1/live/..%5C..%5Csecret.txt"}) {
        const Fetched fetched = Fetch(outside);
        EXPECT_TRUE(FAILED(fetched.result)) << std::hex << fetched.result;
        EXPECT_EQ(fetched.bytes.find("outside"), std::string::npos);
    }
}

TEST_F(LocalPlayerTest, WithoutThePageNothingIsRegistered) {
    CreateDirectoryW((directory.Path() + L"\\player").c_str(), nullptr);
    directory.Write(L"player\\hls-plugin.js", "window.Hls = {};\n");
    EXPECT_FALSE(playback::LocalPlayer(directory.Path() + L"\\player", L"127.0.0.1").Registered());
    EXPECT_FALSE(playback::LocalPlayer(directory.Path() + L"\\nothing", L"127.0.0.1").Registered());
}

}  // namespace
