// A loopback HTTP server standing in for the player host: records each request it receives.
#pragma once
#include <winsock2.h>

#include <atomic>
#include <functional>
#include <string_view>
#include <string>
#include <memory>
#include <thread>
#include <vector>

#include "base/lock.h"

namespace testing_support {

struct RecordedRequest {
    std::string target;  // the bytes between the method and the version
    std::string host;    // the Host header's value
    std::string head;    // the whole request head, request line and headers
};

// Sends bytes to the client of a request; false once the client is gone.
using ResponseWriter = std::function<bool(std::string_view)>;
// Answers one request (with a status line, headers and body, in as many writes as it likes).
using Responder = std::function<void(const RecordedRequest&, const ResponseWriter&)>;

class HttpRecorder {
public:
    // Answers every request with an empty 200 page, or as `responder` says, on `address` (an IPv4
    // address of loopback's).
    explicit HttpRecorder(unsigned short port = 80, Responder responder = nullptr, const char* address = "127.0.0.1");
    ~HttpRecorder();

    bool Listening() const { return listener_ != INVALID_SOCKET; }
    // The request targets received so far.
    std::vector<std::string> Targets();
    std::vector<RecordedRequest> Requests();
    // Waits for the next request target after `seen` requests; empty on time-out.
    std::string WaitForTarget(size_t seen, unsigned timeoutMs = 15000);

private:
    void Accept();
    void Serve(SOCKET client);

    Responder responder_;
    SOCKET listener_ = INVALID_SOCKET;
    std::atomic<bool> stopping_{false};
    base::Lock mutex_;
    std::vector<RecordedRequest> requests_;
    std::thread acceptor_;
    // Touched by the acceptor only, joined after it; those that ended are joined as others come,
    // so a long test holds no thread (and no handle) per connection it had.
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    std::vector<Connection> connections_;
};

}  // namespace testing_support
