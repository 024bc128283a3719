/*
 * Carries one answer from the worker that fills it to its reader, through state guarded by mutex_.
 * The worker's calls change that state through Update, which tells the listener once the lock is
 * released; the reader follows with TakeNews and Read. When Append reports too much unread, a
 * later Read or Detach calls the worker's wake. That wake must be stored before Append can return
 * false, or the call that should resume the worker finds nothing to run.
 */
#include "relay/page_answer.h"

#include "base/text_encoding.h"
#include "base/thread_pool.h"

#include <cstring>
#include <utility>

namespace relay {
// Lines in otherHeaders must each end in "\r\n", as the bare one added last is what closes the
// header block.
std::string ResponseHead::RawHeaders() const {
    std::string raw = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    if (!contentType.empty()) raw += "Content-Type: " + contentType + "\r\n";
    if (contentLength) raw += "Content-Length: " + std::to_string(*contentLength) + "\r\n";
    raw += otherHeaders;
    raw += "\r\n";
    return raw;
}

// Content-Type and Content-Length are answered from their own fields alone, even if otherHeaders
// repeats them. For other names the first match wins, and a header without a value gives an empty
// string, not nothing.
std::optional<std::string> ResponseHead::Header(std::string_view name) const {
    if (base::EqualsIgnoringAsciiCase(name, "Content-Type")) return contentType.empty() ? std::nullopt : std::optional(contentType);
    if (base::EqualsIgnoringAsciiCase(name, "Content-Length"))
        return contentLength ? std::optional(std::to_string(*contentLength)) : std::nullopt;
    std::string_view rest = otherHeaders;
    while (!rest.empty()) {
        const size_t end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || !base::EqualsIgnoringAsciiCase(line.substr(0, colon), name)) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        return std::string(value);
    }
    return std::nullopt;
}

// Storing the listener and checking for earlier news happen under one lock, so a change made
// meanwhile is not missed; at worst it is told twice.
void PageAnswer::Listen(std::shared_ptr<AnswerListener> listener) {
    bool news;
    {
        std::lock_guard<base::Lock> lock(mutex_);
        listener_ = listener;
        news = listener && (head_ || received_ || ended_ || failure_ != S_OK);
    }
    if (news && !base::RunOnThreadPool([listener] { listener->OnNews(); })) listener->OnNews();
}

void PageAnswer::Watch(std::function<void()> watcher) {
    std::lock_guard<base::Lock> lock(mutex_);
    watcher_ = std::move(watcher);
}

// The sizes show whether Append has dropped read bytes: with 3000 received and 2000 erased, 1000
// remain and the answer is no longer whole.
bool PageAnswer::PeekWhole(ResponseHead& head, std::string& body) {
    std::lock_guard<base::Lock> lock(mutex_);
    // A whole answer's bytes stay in pending_ as they are read (only Append drops what was read).
    if (!head_ || !ended_ || failure_ != S_OK || pending_.size() != received_) return false;
    head = *head_;
    body = pending_;
    return true;
}

void PageAnswer::Detach() {
    std::shared_ptr<AnswerListener> listener;  // let go outside the lock
    std::function<void()> wake;
    {
        std::lock_guard<base::Lock> lock(mutex_);
        // Must be set before TakeWake, which gives up the stored wake instead of copying it only
        // when the answer is abandoned.
        abandoned_ = true;
        listener = std::move(listener_);
        watcher_ = nullptr;
        wake = TakeWake();
    }
    if (wake) wake();
}

void PageAnswer::OnRoomOrDetach(std::function<void()> wake) {
    std::lock_guard<base::Lock> lock(mutex_);
    wake_ = std::move(wake);
}

std::function<void()> PageAnswer::TakeWake() {
    workerWaits_ = false;
    // Detach ends the worker's interest: nothing is kept alive by the engine's side after it.
    return abandoned_ ? std::exchange(wake_, nullptr) : wake_;
}

bool PageAnswer::Abandoned() {
    std::lock_guard<base::Lock> lock(mutex_);
    return abandoned_;
}

void PageAnswer::Answer(ResponseHead head) {
    Update([&] {
        head_ = std::move(head);
        return true;
    });
}

bool PageAnswer::Append(const char* data, size_t size) {
    bool room = true;
    if (!size) return room;
    Update([&] {
        // After Detach the bytes are dropped without news and the caller still gets true, so a
        // worker learns to stop from Abandoned, not from this result.
        if (abandoned_) return false;
        // Bytes already read are dropped once they are the larger part, so the buffer stays near
        // what the engine has not read yet.
        if (consumed_ > pending_.size() / 2) {
            pending_.erase(0, consumed_);
            consumed_ = 0;
        }
        pending_.append(data, size);
        received_ += size;
        // Measured after the bytes are stored, so false means wait, not send again. Exactly
        // kMaxBytesAhead unread still counts as room.
        room = pending_.size() - consumed_ <= kMaxBytesAhead;
        workerWaits_ = !room;
        return true;
    });
    return room;
}

void PageAnswer::End() {
    Update([&] { return ended_ = true; });
}

void PageAnswer::Fail(HRESULT failure) {
    Update([&] {
        failure_ = failure;
        return true;
    });
}

void PageAnswer::AnswerWhole(ResponseHead head, const std::string& body) {
    Update([&] {
        // A whole answer replaces whatever was said before: reading starts at its first byte.
        head_ = std::move(head);
        pending_ = body;
        consumed_ = 0;
        received_ = body.size();
        return ended_ = true;
    });
}

PageAnswer::News PageAnswer::TakeNews() {
    std::lock_guard<base::Lock> lock(mutex_);
    News news;
    if (head_ && !headTaken_) {
        news.head = head_;
        headTaken_ = true;
    }
    news.received = received_;
    news.ended = ended_;
    news.failure = failure_;
    return news;
}

HRESULT PageAnswer::Read(char* buffer, size_t size, size_t& count) {
    std::function<void()> wake;
    HRESULT result;
    {
        std::lock_guard<base::Lock> lock(mutex_);
        count = std::min(size, pending_.size() - consumed_);
        if (count) std::memcpy(buffer, pending_.data() + consumed_, count);
        consumed_ += count;
        result = count ? S_OK : E_PENDING;
        // The last bytes and the final result come in one call: 10 unread bytes of an ended body,
        // read with size 16, give count 10 and S_FALSE. A failure also waits until the stored
        // bytes are used up. Callers must therefore use count whatever the result.
        if (consumed_ == pending_.size()) {
            if (ended_) result = S_FALSE;
            else if (failure_ != S_OK) result = failure_;
        }
        // The worker goes on once half of what it may hold ahead has been read.
        if (workerWaits_ && pending_.size() - consumed_ <= kMaxBytesAhead / 2) wake = TakeWake();
    }
    if (wake) wake();
    return result;
}

std::optional<ResponseHead> PageAnswer::Head() {
    std::lock_guard<base::Lock> lock(mutex_);
    return head_;
}

}  // namespace relay
