// One answer to a request of the player page: filled by a worker thread (the relay's, or the page
// server's as it reads a file), read by the page server on the thread that started the request.
// The relay knows nothing of who reads it: the reader listens through AnswerListener.
#pragma once
#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/lock.h"

namespace relay {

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

// What the reader of an answer implements: told, outside any lock of the answer, that there is
// news to take (TakeNews). It may be told again before it took the last news.
class AnswerListener {
public:
    virtual ~AnswerListener() = default;
    virtual void OnNews() = 0;
};

// Shared by the worker that fills an answer and the reader that hands it on.
class PageAnswer : public std::enable_shared_from_this<PageAnswer> {
public:
    // What the reader has not yet taken.
    struct News {
        std::optional<ResponseHead> head;  // once, when it arrived
        unsigned long long received = 0;   // body bytes arrived so far
        bool ended = false;                // the body is complete
        HRESULT failure = S_OK;            // the request failed (no answer, or the body broke off)
    };

    // The listener the worker's news go to; held until Detach. News that came before (an answer
    // fetched ahead of the reader's request) are told from the thread pool, never from the
    // caller's thread, which may be inside a call that must not take them yet.
    void Listen(std::shared_ptr<AnswerListener> listener);
    // Runs `watcher` after every piece of news, outside the lock, on the worker's thread: how
    // whoever fetched ahead learns what came in before any engine asked for it.
    void Watch(std::function<void()> watcher);
    // The whole answer, once it has ended without failure: its head and all of its body.
    bool PeekWhole(ResponseHead& head, std::string& body);
    // Called when the reader is done with the request: no more news, the worker may stop.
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

    // Reader side, on the request's thread.
    News TakeNews();
    // Copies up to `size` body bytes not yet read into `buffer`, as IInternetProtocol::Read
    // answers: S_OK (more may follow), S_FALSE (that was the last), E_PENDING (none yet), or the
    // failure of the request.
    HRESULT Read(char* buffer, size_t size, size_t& count);
    std::optional<ResponseHead> Head();

private:
    // Makes a change under the lock (`change` returns false where there was none to tell), then
    // tells the listener outside it.
    template <class Change>
    void Update(Change change) {
        std::shared_ptr<AnswerListener> listener;
        std::function<void()> watcher;
        {
            std::lock_guard<base::Lock> lock(mutex_);
            if (!change()) return;
            listener = listener_;
            watcher = watcher_;
        }
        if (listener) listener->OnNews();
        if (watcher) watcher();
    }

    std::function<void()> TakeWake();  // with mutex_ held

    base::Lock mutex_;
    std::function<void()> wake_;
    std::function<void()> watcher_;
    bool workerWaits_ = false;
    std::shared_ptr<AnswerListener> listener_;
    bool abandoned_ = false;
    std::optional<ResponseHead> head_;
    bool headTaken_ = false;
    std::string pending_;  // body bytes arrived and not yet read, from `consumed_` on
    size_t consumed_ = 0;
    unsigned long long received_ = 0;
    bool ended_ = false;
    HRESULT failure_ = S_OK;
};

}  // namespace relay
