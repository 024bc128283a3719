// The in-process player's test fixture: a player folder, the page played for a stream, and
// addresses bound as the engine binds them, with what the binding tells.
#pragma once

#include "player/file_answer.h"
#include "support/engine_binding.h"
#include "support/http_recorder.h"
#include "support/remote_window.h"
#include "support/run_directory.h"

#include <gtest/gtest.h>

#include <wininet.h>

#include <functional>
#include <string>

namespace testing_support {

// What a binding delivers: the bytes, the MIME type it was told, and the HTTP information read
// from the binding as the engine reads it (status, status text, type, length, raw headers).
class Collector final : public EngineBinding {
public:
    using EngineBinding::EngineBinding;

    std::string bytes;
    DWORD status = 0;
    std::string statusText, contentType, contentLength, rawHeaders;
    std::function<void(const std::string&)> onData;
    bool stopped = false;
    HRESULT stopResult = E_PENDING;

private:
    bool OnBytes(const char* data, size_t size) override {
        ReadHttpInfo();
        bytes.append(data, size);
        if (onData) onData(bytes);
        return true;
    }
    void OnStop(HRESULT result) override {
        ReadHttpInfo();
        stopped = true;
        stopResult = result;
    }
    void ReadHttpInfo() {
        if (status || !(status = StatusCode())) return;
        statusText = HttpInfo(HTTP_QUERY_STATUS_TEXT).value_or("(none)");
        contentType = HttpInfo(HTTP_QUERY_CONTENT_TYPE).value_or("(none)");
        contentLength = HttpInfo(HTTP_QUERY_CONTENT_LENGTH).value_or("(none)");
        rawHeaders = HttpInfo(HTTP_QUERY_RAW_HEADERS_CRLF).value_or("(none)");
    }
};

struct Fetched {
    HRESULT result;
    std::string bytes;
    std::wstring type;
    DWORD status;
    std::string statusText, contentType, contentLength, rawHeaders;
    DWORD responseCode;
    std::wstring responseHeaders;
};

// Binds an address as the engine binds its requests, running this thread's messages until the
// binding has stopped.
Fetched Fetch(const std::wstring& address, std::function<void(const std::string&)> onData = nullptr,
              const std::wstring& requestHeaders = L"");

// Bytes as wide text, one character each (ASCII headers and addresses).
std::wstring Wide(const std::string& text);

// A stream server's answer: status line, headers and body written at once.
void Reply(const ResponseWriter& write, const std::string& status, const std::string& headers, const std::string& body);

constexpr unsigned short kStreamPort = 8471, kMovedToPort = 8472, kSilentPort = 8473, kClosedPort = 8474;

class LocalPlayerTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
    void TearDown() override { CoUninitialize(); }

    // A player folder with a page (carrying the relay marker) and a plug-in.
    std::wstring MakePlayerFolder(const std::string& page = "<html><head>" + std::string(player::kRelayWhenNeeded) + "</head></html>") {
        const std::wstring folder = directory.Path() + L"\\player";
        for (const wchar_t* sub : {L"\\player", L"\\player\\live", L"\\player\\live\\sample"})
            CreateDirectoryW((directory.Path() + sub).c_str(), nullptr);
        directory.Write(L"player\\player.html", page);
        directory.Write(L"player\\hls-plugin.js", "window.Hls = {};\n");
        return folder;
    }

    // Answers the player page for a stream, as the engine asks for it when a channel is played:
    // the relay then works for that stream.
    static void Play(const std::wstring& stream) {
        ASSERT_EQ(Fetch(L"http://127.0.0.1/ckplayer/ckplayer.swf?c=0&a=" + stream + L"&s=4").status, 200u);
    }

    RunDirectory directory;
};

}  // namespace testing_support
