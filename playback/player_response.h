// One answer of the in-process player: filled by a worker thread as it reads a file or a stream
// server, handed to the engine on the thread that started the request.
#pragma once
#include <windows.h>
#include <urlmon.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace playback {

// The status line and headers of an answer, as an http binding reports them.
struct ResponseHead {
    unsigned status = 200;
    std::string reason = "OK";
    std::string contentType;
    std::optional<unsigned long long> contentLength;
    std::string otherHeaders;  // further "Name: value\r\n" lines

    // "HTTP/1.1 <status> <reason>\r\n", every header, and the blank line that ends them.
    std::string RawHeaders() const;
    // The value of one header (case-insensitive name), or nothing.
    std::optional<std::string> Header(std::string_view name) const;
};

// Shared by the worker that fills an answer and the protocol object that hands it on. The worker
// asks the engine's sink to switch to the request's thread whenever there is news (never while
// holding the lock); the protocol object then takes what is new.
class PlayerResponse : public std::enable_shared_from_this<PlayerResponse> {
public:
    // What the protocol object has not yet handed on.
    struct News {
        std::optional<ResponseHead> head;  // once, when it arrived
        unsigned long long received = 0;   // body bytes arrived so far
        bool ended = false;                // the body is complete
        HRESULT failure = S_OK;            // the request failed (no answer, or the body broke off)
    };

    // The sink the worker's news go to; held until Detach. News that came before (an answer
    // fetched ahead of the engine's request) are told from the thread pool, never from the
    // caller's thread: that is the request's own, inside Start, where urlmon may not take a switch.
    void Attach(IInternetProtocolSink* sink);
    // Runs `watcher` after every piece of news, outside the lock, on the worker's thread: how
    // whoever fetched ahead learns what came in before any engine asked for it.
    void Watch(std::function<void()> watcher);
    // The whole answer, once it has ended without failure: its head and all of its body.
    bool PeekWhole(ResponseHead& head, std::string& body);
    // Called when the engine is done with the request: no more switches, the worker may stop.
    void Detach();
    bool Abandoned();

    // A body that arrives faster than the engine reads it is held up above this many unread bytes.
    static constexpr size_t kMaxBytesAhead = 1024 * 1024;
    // What the worker wants to hear, outside any lock: that the engine made room again after
    // Append said there was none, or that the engine is done with the request.
    void OnRoomOrDetach(std::function<void()> wake);

    // Worker side: each call tells the engine that there is news.
    void Answer(ResponseHead head);
    // False when the engine has more than kMaxBytesAhead unread: the worker should wait for its wake.
    bool Append(const char* data, size_t size);
    void End();
    void Fail(HRESULT failure);
    // A whole answer at once.
    void AnswerWhole(ResponseHead head, const std::string& body);

    // Protocol side, on the request's thread.
    News TakeNews();
    // Copies up to `size` body bytes not yet read into `buffer`, as IInternetProtocol::Read
    // answers: S_OK (more may follow), S_FALSE (that was the last), E_PENDING (none yet), or the
    // failure of the request.
    HRESULT Read(char* buffer, size_t size, size_t& count);
    std::optional<ResponseHead> Head();

private:
    static constexpr DWORD kSwitchRetryMs = 10;
    IInternetProtocolSink* SwitchToAsk();  // with mutex_ held: the sink to switch with, referenced, or null
    void Switch(IInternetProtocolSink* sink);
    // Makes a change under the lock (`change` returns false where there was none to tell), then
    // tells the engine outside it.
    template <class Change>
    void Update(Change change) {
        IInternetProtocolSink* sink = nullptr;
        std::function<void()> watcher;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!change()) return;
            sink = SwitchToAsk();
            watcher = watcher_;
        }
        Switch(sink);
        if (watcher) watcher();
    }

    std::function<void()> TakeWake();  // with mutex_ held

    std::mutex mutex_;
    std::function<void()> wake_;
    std::function<void()> watcher_;
    bool workerWaits_ = false;
    IInternetProtocolSink* sink_ = nullptr;
    bool abandoned_ = false;
    bool switchPending_ = false;
    std::optional<ResponseHead> head_;
    bool headTaken_ = false;
    std::string pending_;  // body bytes arrived and not yet read, from `consumed_` on
    size_t consumed_ = 0;
    unsigned long long received_ = 0;
    bool ended_ = false;
    HRESULT failure_ = S_OK;
};

}  // namespace playback
