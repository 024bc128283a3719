/*
 * Runs one binding to its end and copies out what it collected, and writes whole HTTP answers for
 * the tests' stream servers.
 */
#include "gui/local_player_fixture.h"

namespace testing_support {

Fetched Fetch(const std::wstring& address, std::function<void(const std::string&)> onData,
              const std::wstring& requestHeaders) {
    auto collector = base::ComPtr<Collector>::Adopt(new Collector(requestHeaders));
    Collector* c = collector.Get();
    c->onData = std::move(onData);
    HRESULT result = c->Start(address);
    if (SUCCEEDED(result)) {
        // If the wait runs out first, the result is E_PENDING beside whatever bytes had arrived by
        // then.
        WaitUntil([&] { return c->stopped; }, 30000);
        result = c->stopped ? c->stopResult : E_PENDING;
    }
    return {result, c->bytes, c->mimeType, c->status, c->statusText, c->contentType, c->contentLength, c->rawHeaders,
            c->responseCode, c->responseHeaders};
}

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

void Reply(const ResponseWriter& write, const std::string& status, const std::string& headers, const std::string& body) {
    // Each header line passed in must end with CR LF, since Content-Length is joined straight on;
    // an empty body gives a length of 0.
    write("HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
          "\r\nConnection: close\r\n\r\n" + body);
}

}  // namespace testing_support
