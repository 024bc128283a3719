#include "support/bridge_server.h"

#include "player/player_page.h"
#include "support/engine_binding.h"
#include "support/http_head.h"
#include "base/com_object.h"
#include "base/lock.h"
#include "base/owners.h"
#include "base/text_encoding.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <urlmon.h>
#include <wininet.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <functional>
#include <deque>
#include <thread>

namespace {

constexpr UINT kRequestMessage = WM_APP + 1;
constexpr UINT kClientGoneMessage = WM_APP + 2;  // wParam: the request's number
constexpr UINT kForgetMessage = WM_APP + 3;      // wParam: the request's number

// A client's connection, served by a thread of its own that waits on the socket's events and on
// the binding thread's news: it sends what the binding thread could not, tells when the client
// goes away, and closes the socket once answered. The socket does not block: the binding thread
// sends what it can at once and never waits for a client, since one that reads slowly (a shaped
// network) would hold up every other request's answer.
struct Connection {
    explicit Connection(SOCKET client) : socket(client) {}
    ~Connection() {
        if (socketEvent != WSA_INVALID_EVENT) WSACloseEvent(socketEvent);
        if (wake) CloseHandle(wake);
    }

    // Makes the socket report its events (which also stops it from blocking); false when it cannot.
    bool Open() {
        socketEvent = WSACreateEvent();
        wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        return socketEvent != WSA_INVALID_EVENT && wake &&
               WSAEventSelect(socket, socketEvent, FD_READ | FD_WRITE | FD_CLOSE) == 0;
    }

    // False once the client takes nothing more, or lags so far behind that holding more for it
    // would grow without bound (the binding is then aborted and the connection dropped).
    bool Queue(std::string_view bytes) {
        std::lock_guard<base::Lock> lock(mutex);
        if (broken) return false;
        if (queued + bytes.size() > kMaxQueuedBytes) {
            broken = true;
            outgoing.clear();
            queued = 0;
            return false;
        }
        outgoing.emplace_back(bytes);
        queued += bytes.size();
        SendQueued();
        return !broken;
    }
    // The answer is complete: once all of it is sent, the socket's sending side is shut.
    void Complete() {
        {
            std::lock_guard<base::Lock> lock(mutex);
            complete = true;
        }
        SetEvent(wake);
    }

    // Until the answer is complete and sent: sends as the client takes it, and calls `gone` once
    // when the client has closed its side (anything it sends after its request is discarded).
    void Serve(const std::function<void()>& gone) {
        const HANDLE events[] = {socketEvent, wake};
        bool clientGone = false;
        for (;;) {
            WSAWaitForMultipleEvents(2, events, FALSE, WSA_INFINITE, FALSE);
            WSANETWORKEVENTS happened{};
            WSAEnumNetworkEvents(socket, socketEvent, &happened);
            if (!clientGone && (happened.lNetworkEvents & (FD_READ | FD_CLOSE))) {
                char discarded[4096];
                int got;
                while ((got = recv(socket, discarded, sizeof(discarded), 0)) > 0) {
                }
                if (got == 0 || WSAGetLastError() != WSAEWOULDBLOCK || (happened.lNetworkEvents & FD_CLOSE)) {
                    clientGone = true;
                    gone();
                }
            }
            std::lock_guard<base::Lock> lock(mutex);
            SendQueued();
            if (complete && (outgoing.empty() || broken)) break;
        }
        shutdown(socket, SD_SEND);
        closesocket(socket);
    }

private:
    // Sends what the socket takes now (with mutex held); the rest waits for its FD_WRITE.
    void SendQueued() {
        while (!broken && !outgoing.empty()) {
            std::string& front = outgoing.front();
            const int size = static_cast<int>(std::min<size_t>(front.size() - sentOfFront, 1 << 20));
            const int sent = send(socket, front.data() + sentOfFront, size, 0);
            if (sent == SOCKET_ERROR) {
                if (WSAGetLastError() == WSAEWOULDBLOCK) return;
                broken = true;
                outgoing.clear();
                queued = 0;
                return;
            }
            sentOfFront += static_cast<size_t>(sent);
            queued -= static_cast<size_t>(sent);
            if (sentOfFront == front.size()) {
                outgoing.pop_front();
                sentOfFront = 0;
            }
        }
    }

    const SOCKET socket;
    WSAEVENT socketEvent = WSA_INVALID_EVENT;
    HANDLE wake = nullptr;
    base::Lock mutex;
    // Far above a segment's size or what a client's socket buffers hold.
    static constexpr size_t kMaxQueuedBytes = 32 * 1024 * 1024;
    std::deque<std::string> outgoing;
    size_t queued = 0;  // bytes of `outgoing` not yet sent
    size_t sentOfFront = 0;
    bool complete = false, broken = false;
};

// One client request, handed from its connection's thread to the binding thread.
struct BridgeRequest {
    std::shared_ptr<Connection> connection;
    SOCKET client = INVALID_SOCKET;
    unsigned number = 0;
    std::string method, target, range;
};

bool SendAll(SOCKET socket, std::string_view bytes) {
    while (!bytes.empty()) {
        const int sent = send(socket, bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), 1 << 20)), 0);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

// Answers one request: binds the player host's address and streams what the binding delivers.
class BridgeCallback final : public testing_support::EngineBinding {
public:
    explicit BridgeCallback(BridgeRequest request)
        : EngineBinding(request.range.empty() ? L"" : L"Range: " + base::AnsiToWide(request.range) + L"\r\n"),
          request_(std::move(request)) {}

    // Where nothing was started, no event comes: the client is told so here.
    bool StartOrFail(const std::wstring& address) {
        if (SUCCEEDED(Start(address))) return true;
        request_.connection->Queue("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return false;
    }

private:
    ~BridgeCallback() override { Answered(); }

    // The connection's thread closes the socket once the answer is out.
    void Answered() {
        if (request_.client == INVALID_SOCKET) return;
        request_.client = INVALID_SOCKET;
        request_.connection->Complete();
    }

    bool OnBytes(const char* data, size_t size) override {
        if (!headSent_ && !SendHead()) return false;
        return request_.method == "HEAD" || request_.connection->Queue(std::string_view(data, size));
    }

    void OnStop(HRESULT result) override {
        if (!headSent_ && !SendHead()) {
            char text[160];
            std::snprintf(text, sizeof(text),
                          "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/plain\r\nX-Velmo-Bridge: 0x%08lx\r\n"
                          "Content-Length: 27\r\nConnection: close\r\n\r\nthe binding failed, no HTTP",
                          static_cast<unsigned long>(result));
            request_.connection->Queue(text);
        }
        Answered();
        // Forgotten once urlmon is done with this call, which may hold the last reference.
        PostThreadMessageW(GetCurrentThreadId(), kForgetMessage, request_.number, 0);
    }

public:
    // The bindings in progress, by request number: a client that goes away has its binding aborted.
    static std::map<unsigned, base::ComPtr<BridgeCallback>>& Bindings() {
        static std::map<unsigned, base::ComPtr<BridgeCallback>> bindings;
        return bindings;
    }

private:

    // The status line and headers as the binding tells them; false when it tells none.
    bool SendHead() {
        const std::optional<std::string> raw = HttpInfo(HTTP_QUERY_RAW_HEADERS_CRLF);
        if (!raw) return false;
        // Every header but those of the connection, which is this bridge's own.
        std::string head;
        for (size_t start = 0; start < raw->size();) {
            size_t end = raw->find("\r\n", start);
            if (end == std::string::npos) end = raw->size();
            const std::string line = raw->substr(start, end - start);
            start = end + 2;
            if (line.empty()) continue;
            if (_strnicmp(line.c_str(), "Connection:", 11) == 0 || _strnicmp(line.c_str(), "Keep-Alive:", 11) == 0 ||
                _strnicmp(line.c_str(), "Transfer-Encoding:", 18) == 0)
                continue;
            head += line + "\r\n";
        }
        head += "Connection: close\r\n\r\n";
        headSent_ = true;
        return request_.connection->Queue(head);
    }

    BridgeRequest request_;
    bool headSent_ = false;
};

// On the binding thread: binds the request's address on the player host.
void StartBinding(BridgeRequest* taken) {
    std::unique_ptr<BridgeRequest> request(taken);
    const std::wstring address = L"http://" + base::AnsiToWide(player::PlayerHost) + base::AnsiToWide(request->target);
    const unsigned number = request->number;
    auto callback = base::ComPtr<BridgeCallback>::Adopt(new BridgeCallback(std::move(*request)));
    BridgeCallback::Bindings()[number] = callback;
    // Where nothing started, nothing will end it.
    if (!callback->StartOrFail(address)) BridgeCallback::Bindings().erase(number);
}

// On the binding thread: the engine's answer to a page or plug-in that goes away, an abort.
void AbortBinding(unsigned number) {
    const auto found = BridgeCallback::Bindings().find(number);
    if (found == BridgeCallback::Bindings().end()) return;
    const base::ComPtr<BridgeCallback> callback = found->second;
    callback->Abort();
}

testing_support::BridgeExtra bridgeExtra;

// On a connection's thread: reads the request head and hands the request to the binding thread.
void ReadRequest(SOCKET client, DWORD bindingThread) {
    DWORD timeoutMs = 10000;
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeoutMs), sizeof(timeoutMs));
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        const int got = recv(client, buffer, sizeof(buffer), 0);
        if (got <= 0) break;
        head.append(buffer, static_cast<size_t>(got));
    }
    const size_t first = head.find(' '), second = head.find(' ', first + 1);
    if (head.find("\r\n\r\n") == std::string::npos || first == std::string::npos || second == std::string::npos) {
        closesocket(client);
        return;
    }
    static std::atomic<unsigned> requests{0};
    auto connection = std::make_shared<Connection>(client);
    auto request = std::make_unique<BridgeRequest>();
    request->connection = connection;
    request->number = ++requests;
    request->client = client;
    request->method = head.substr(0, first);
    request->target = head.substr(first + 1, second - first - 1);
    request->range = testing_support::HeaderValue(head.substr(0, head.find("\r\n\r\n")), "Range");
    std::string extraAnswer;
    if (bridgeExtra && request->method == "GET" && bridgeExtra(request->target, extraAnswer)) {
        // A whole response (a redirect) goes as it is; anything else is a JSON body.
        if (extraAnswer.rfind("HTTP/", 0) == 0) SendAll(client, extraAnswer);
        else SendAll(client, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                 std::to_string(extraAnswer.size()) + "\r\nConnection: close\r\n\r\n" + extraAnswer);
        closesocket(client);
        return;
    }
    if ((request->method != "GET" && request->method != "HEAD") || request->target.empty() || request->target[0] != '/') {
        SendAll(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        closesocket(client);
        return;
    }
    const unsigned number = request->number;
    if (!connection->Open() || !PostThreadMessageW(bindingThread, kRequestMessage, 0, reinterpret_cast<LPARAM>(request.get()))) {
        closesocket(client);
        return;
    }
    request.release();
    // The engine aborts a request its page no longer wants.
    connection->Serve([number, bindingThread] { PostThreadMessageW(bindingThread, kClientGoneMessage, number, 0); });
}

}  // namespace

namespace testing_support {

bool ServeBridge(int port, const std::function<void()>& listening, BridgeExtra extra) {
    bridgeExtra = std::move(extra);
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    BOOL reuse = TRUE;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof(reuse));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (port <= 0 || port > 65535 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener, 64) != 0) {
        std::fprintf(stderr, "bridge: cannot listen on 127.0.0.1:%d\n", port);
        return false;
    }
    // The binding thread's message queue exists before any connection is read.
    MSG message;
    PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    const DWORD bindingThread = GetCurrentThreadId();
    std::thread([listener, bindingThread] {
        for (;;) {
            SOCKET client = accept(listener, nullptr, nullptr);
            if (client == INVALID_SOCKET) break;
            std::thread(ReadRequest, client, bindingThread).detach();
        }
    }).detach();
    if (listening) listening();
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.hwnd == nullptr && message.message == kRequestMessage) {
            StartBinding(reinterpret_cast<BridgeRequest*>(message.lParam));
            continue;
        }
        if (message.hwnd == nullptr && message.message == kClientGoneMessage) {
            AbortBinding(static_cast<unsigned>(message.wParam));
            continue;
        }
        if (message.hwnd == nullptr && message.message == kForgetMessage) {
            BridgeCallback::Bindings().erase(static_cast<unsigned>(message.wParam));
            continue;
        }
        DispatchMessageW(&message);
    }
    return true;
}

}  // namespace testing_support
