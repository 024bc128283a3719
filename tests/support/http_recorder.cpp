/*
 * Accepts connections on one thread and serves each on a thread of its own, which reads one
 * request head, records it, answers it and closes the socket. The recorded requests are the state
 * shared with the test's threads: mutex_ guards them, and Targets and Requests return copies. The
 * destructor stops the acceptor before it joins the connection threads, because only the acceptor
 * adds to their list.
 */
#include "support/http_recorder.h"

#include "support/http_head.h"
#include "support/remote_window.h"

#include <ws2tcpip.h>

#include <algorithm>

namespace testing_support {

HttpRecorder::HttpRecorder(unsigned short port, Responder responder, const char* listenAt) : responder_(std::move(responder)) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    BOOL reuse = TRUE;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof(reuse));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, listenAt, &address.sin_addr);
    // On failure no acceptor is started and the invalid listener_ is what Listening reports.
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener_, 16) != 0) {
        closesocket(listener_);
        listener_ = INVALID_SOCKET;
        return;
    }
    acceptor_ = std::thread([this] { Accept(); });
}

HttpRecorder::~HttpRecorder() {
    stopping_ = true;
    // Closing the listener makes a blocked accept return, without which the join below would wait
    // for another client.
    if (listener_ != INVALID_SOCKET) closesocket(listener_);
    if (acceptor_.joinable()) acceptor_.join();
    // Each connection ends within its receive time-out, so this cannot hang on an idle client.
    for (auto& connection : connections_) connection.thread.join();
    WSACleanup();
}

void HttpRecorder::Accept() {
    while (!stopping_) {
        SOCKET client = accept(listener_, nullptr, nullptr);
        if (client == INVALID_SOCKET) break;
        // Engines open spare connections and leave them idle: each connection gets a thread of its
        // own and a time-out, so that an idle one holds up neither the others nor the end.
        DWORD timeoutMs = 3000;
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeoutMs), sizeof(timeoutMs));
        setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeoutMs), sizeof(timeoutMs));
        connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                          [](Connection& connection) {
                                              // The flag is set as the thread's last step, so this
                                              // join hardly waits. It cannot be left out:
                                              // destroying a std::thread that is still joinable
                                              // ends the process.
                                              if (!*connection.ended) return false;
                                              connection.thread.join();
                                              return true;
                                          }),
                           connections_.end());
        // The flag is shared because the vector moves its elements about while the thread still
        // has to write to it.
        auto ended = std::make_shared<std::atomic<bool>>(false);
        connections_.push_back({std::thread([this, client, ended] {
                                    Serve(client);
                                    *ended = true;
                                }),
                                ended});
    }
}


void HttpRecorder::Serve(SOCKET client) {
    std::string request;
    char buffer[4096];
    // The head may come in several pieces, so reading goes on until its blank line.
    while (!stopping_ && request.find("\r\n\r\n") == std::string::npos) {
        const int got = recv(client, buffer, sizeof(buffer), 0);
        if (got <= 0) break;  // closed, failed or idle past the time-out
        request.append(buffer, static_cast<size_t>(got));
    }
    const std::string line = request.substr(0, request.find("\r\n"));
    // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
    // 4, "/a?b=1". A line with a single space has both at the same place and is not recorded.
    const size_t first = line.find(' '), last = line.rfind(' ');
    RecordedRequest recorded;
    if (first != std::string::npos && last > first) {
        recorded.head = request.substr(0, request.find("\r\n\r\n"));
        recorded.host = HeaderValue(recorded.head, "Host");
        recorded.target = line.substr(first + 1, last - first - 1);
        // Recorded before the answer is written, so a client that has its answer finds its request
        // in Targets. The lock ends with this block and is not held while the responder runs.
        std::lock_guard<base::Lock> lock(mutex_);
        requests_.push_back(recorded);
    }
    // A connection that sent nothing is closed without an answer.
    if (!request.empty()) {
        const ResponseWriter write = [client](std::string_view bytes) {
            // A client that has gone is told at once, not a write or two later when its reset
            // comes back: responders that count open connections see them as the client does.
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(client, &readable);
            timeval now{};
            char peek;
            // The zero time-out makes select a mere poll. Readable with nothing to receive means
            // the client closed its side; MSG_PEEK leaves real bytes where they are.
            if (select(0, &readable, nullptr, nullptr, &now) == 1 && recv(client, &peek, 1, MSG_PEEK) <= 0) return false;
            while (!bytes.empty()) {
                // send may take only part of the bytes, and fails once a client has taken nothing
                // for the send time-out, which ends the write with false.
                const int sent = send(client, bytes.data(), static_cast<int>(bytes.size()), 0);
                if (sent <= 0) return false;
                bytes.remove_prefix(static_cast<size_t>(sent));
            }
            return true;
        };
        // A request whose first line gave no target gets the empty page even where there is a
        // responder.
        if (responder_ && !recorded.target.empty()) {
            responder_(recorded, write);
        } else {
            write("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        }
    }
    shutdown(client, SD_BOTH);
    closesocket(client);
}

std::vector<std::string> HttpRecorder::Targets() {
    std::lock_guard<base::Lock> lock(mutex_);
    std::vector<std::string> targets;
    for (const auto& request : requests_) targets.push_back(request.target);
    return targets;
}

std::vector<RecordedRequest> HttpRecorder::Requests() {
    std::lock_guard<base::Lock> lock(mutex_);
    return requests_;
}

std::string HttpRecorder::WaitForTarget(size_t seen, unsigned timeoutMs) {
    std::string target;
    // `seen` serves as an index: with 2, this waits until a third request is there and returns
    // targets[2]. On time-out the target was never set and stays empty.
    WaitUntil([&] {
        const auto targets = Targets();
        if (targets.size() <= seen) return false;
        target = targets[seen];
        return true;
    }, timeoutMs);
    return target;
}

}  // namespace testing_support
