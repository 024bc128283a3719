/*
 * Turns one endless upstream answer into numbered pieces that many page requests can share. News
 * from the upstream runs OnNews, ReadUpstream and then TakeHead or TakeBytes, where the cutter
 * closes pieces and they are stored. Serve answers a request from the stored pieces or parks it as
 * a waiter until a later TakeBytes can answer it. lock_ guards the pieces, the waiters and the end
 * state, while answers are sent after it is released. Every end goes through EndWith, and from
 * then on each request gets the same final answer.
 */
#include "relay/live_stream.h"

#include "relay/stream_relay.h"

#include <windows.h>

namespace relay {
namespace {

constexpr size_t kReadBytes = 64 * 1024;
constexpr size_t kMaxFailureBody = 64 * 1024;
// A request further ahead than this many pieces asks for what will not come soon.
constexpr long long kMostPiecesAhead = 200;

// Leaves contentLength unset; Serve and Send fill it in from the body they send.
ResponseHead Verdict(unsigned status, const char* reason, const char* verdict) {
    ResponseHead head;
    head.status = status;
    head.reason = reason;
    head.contentType = "text/plain; charset=utf-8";
    head.otherHeaders = std::string("Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nX-Velmo-Relay: ") + verdict + "\r\n";
    return head;
}

}  // namespace

// Counts from system start, so changes to the wall clock do not disturb it. Piece ages, waiting
// times and idle times are all differences of this one clock.
double LiveClock() { return static_cast<double>(GetTickCount64()) / 1000.0; }

std::shared_ptr<LiveStream> LiveStream::Open(const std::wstring& upstream, std::shared_ptr<const PageScope> scope) {
    auto stream = std::make_shared<LiveStream>();
    // Counts as a first request, so the idle time runs from the opening and not from zero.
    stream->lastAsked_ = LiveClock();
    stream->upstream_ = std::make_shared<PageAnswer>();
    // Listening starts before the fetch does, so that no early news is missed.
    stream->upstream_->Listen(stream);
    RelayFromStreamServer(stream->upstream_, upstream, L"", std::move(scope));
    return stream;
}

void LiveStream::Serve(long long number, std::shared_ptr<PageAnswer> answer) {
    ResponseHead head;
    std::string body;
    {
        std::lock_guard<base::Lock> guard(lock_);
        lastAsked_ = LiveClock();
        // Checked first because the end clears the pieces, and a request would otherwise wait for
        // ones that never come.
        if (over_) {
            head = endHead_;
            body = endBody_;
        } else if (number > kEdge && !pieces_.empty() && number > pieces_.back().number + kMostPiecesAhead) {
            head = Verdict(416, "Range Not Satisfiable", "refused");
            body = "relay: no such piece\n";
        } else if (!AnswerFor(number, head, body)) {
            // The waiter now owns the answer; AnswerWaiters or EndWith will complete it.
            waiters_.push_back({number, std::move(answer), lastAsked_});
            return;
        }
    }
    head.contentLength = body.size();
    answer->AnswerWhole(std::move(head), body);
}

// Call with lock_ held. False means that nothing suits yet and the request should wait; `head` and
// `body` are then untouched.
bool LiveStream::AnswerFor(long long number, ResponseHead& head, std::string& body) {
    if (pieces_.empty()) return false;
    const LivePiece* piece = nullptr;
    const bool join = number == kEdge;
    if (!join && number >= pieces_.front().number) {
        if (number > pieces_.back().number) return false;
        // The cutter numbers pieces without gaps and they are dropped only from the front, so the
        // difference is the index: with 40 at the front, 43 is at index 3.
        piece = &pieces_[static_cast<size_t>(number - pieces_.front().number)];
    } else {
        // Joining, or fallen behind what is kept: the newest piece a picture starts from. A stream
        // whose encoder marks no key frames is joined at its newest piece once it has a few seconds.
        for (auto it = pieces_.rbegin(); it != pieces_.rend() && !piece; ++it)
            if (it->startsAtKeyFrame) piece = &*it;
        // Three seconds counted from the oldest piece still kept.
        if (!piece && LiveClock() - pieces_.front().arrived >= 3) piece = &pieces_.back();
        if (!piece) return false;
    }
    head = ResponseHead();
    head.contentType = "application/octet-stream";
    // The number sent may differ from the one asked for, so the viewer is told which piece it got.
    // The cutter's kind no longer changes once a piece exists, so it can be read here while the
    // reader feeds the cutter.
    head.otherHeaders = "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nX-Velmo-Piece: " +
                        std::to_string(piece->number) + "\r\nX-Velmo-Stream: " + LiveKindName(cutter_.Kind()) + "\r\n";
    // Only a viewer that joins needs the stream's head: one that skips ahead keeps its decoder.
    body = join ? joinHead_ + piece->bytes : piece->bytes;
    return true;
}

void LiveStream::OnNews() {
    // One reader at a time; news told meanwhile make it read again.
    if (news_.fetch_add(1) != 0) return;
    do {
        ReadUpstream();
    } while (news_.fetch_sub(1) != 1);
}

void LiveStream::ReadUpstream() {
    {
        std::lock_guard<base::Lock> guard(lock_);
        if (over_) return;
    }
    PageAnswer::News news = upstream_->TakeNews();
    // The head goes before any bytes, since it decides whether they are stream data or an error's
    // body.
    if (news.head) TakeHead(*news.head);
    // After a failed head this is skipped, so that the read loop can end the stream with the
    // server's own error instead of a 502.
    if (news.failure != S_OK && !failedHead_) {
        EndWith(Verdict(502, "Bad Gateway", "unreachable"), "relay: the stream broke off\n");
        return;
    }
    buffer_.resize(kReadBytes);
    for (;;) {
        size_t count = 0;
        const HRESULT read = upstream_->Read(buffer_.data(), buffer_.size(), count);
        // S_OK brings bytes and S_FALSE the last of them. E_PENDING means wait for further news;
        // any other result is taken as the end.
        if (read != S_OK && read != S_FALSE) {
            if (read != E_PENDING) TakeBytes({}, true);
            return;
        }
        TakeBytes(std::string_view(buffer_.data(), count), read == S_FALSE);
        if (read == S_FALSE) return;
        std::lock_guard<base::Lock> guard(lock_);
        if (over_) return;
    }
}

void LiveStream::TakeHead(const ResponseHead& head) {
    upstreamHead_ = head;
    if (head.status < 200 || head.status >= 300) {
        // The relay's verdict or the server's error: its body is gathered, then given to every request.
        failedHead_ = true;
        return;
    }
    if (head.contentLength) {
        // An answer of a known length is a file, which the page plays with ranges instead.
        EndWith(Verdict(409, "Conflict", "not-live"), "relay: the stream has a length; it is no live stream\n");
    }
}

void LiveStream::TakeBytes(std::string_view bytes, bool ended) {
    if (failedHead_) {
        if (failureBody_.size() < kMaxFailureBody) failureBody_.append(bytes.substr(0, kMaxFailureBody - failureBody_.size()));
        if (ended) {
            ResponseHead head = upstreamHead_;
            // The gathered body may have been cut at kMaxFailureBody, so the upstream's length no
            // longer holds; Send sets the real one.
            head.contentLength.reset();
            EndWith(head, failureBody_);
        }
        return;
    }
    const double now = LiveClock();
    std::vector<LivePiece> closed;
    // Done outside lock_, as only the one active reader feeds the cutter.
    const bool readable = cutter_.Feed(bytes, now, closed);
    if (!readable) {
        EndWith(Verdict(409, "Conflict", "not-live"), "relay: the answer is neither MPEG-TS nor FLV\n");
        return;
    }
    // Closes the last, short piece so that waiters can still get it below, before EndWith clears
    // everything.
    if (ended) cutter_.Flush(closed);
    Answers answers;
    bool idle = false;
    {
        std::lock_guard<base::Lock> guard(lock_);
        if (over_) return;
        // Copied under lock_ because Serve reads it from other threads while the cutter may be
        // changing its own tags.
        if (!closed.empty()) joinHead_ = cutter_.JoinHead();
        for (LivePiece& piece : closed) {
            keptBytes_ += piece.bytes.size();
            pieces_.push_back(std::move(piece));
        }
        // Drop what is older than the kept seconds, but never the newest key frame's piece nor
        // anything after it, unless the bound on bytes says so.
        size_t newestKey = pieces_.size();
        for (size_t i = pieces_.size(); i-- > 0;)
            if (pieces_[i].startsAtKeyFrame) {
                newestKey = i;
                break;
            }
        size_t dropped = 0;
        // At least one piece stays. With pieces 10 to 15 and the newest key frame at 13, age can
        // drop 10 to 12 at most; only the byte bound can go further.
        while (pieces_.size() - dropped > 1 &&
               ((now - pieces_[dropped].arrived > kKeptSeconds && dropped < newestKey) || keptBytes_ > kMaxKeptBytes)) {
            keptBytes_ -= pieces_[dropped].bytes.size();
            ++dropped;
        }
        pieces_.erase(pieces_.begin(), pieces_.begin() + static_cast<std::ptrdiff_t>(dropped));
        // Runs even when no piece was closed, since held requests also time out here.
        AnswerWaiters(answers);
        idle = waiters_.empty() && now - lastAsked_ > kIdleSeconds;
    }
    Send(answers);
    if (ended) EndWith(Verdict(502, "Bad Gateway", "unreachable"), "relay: the stream ended\n");
    else if (idle) Close();
}

// Call with lock_ held; the finished answers are moved to `out` for Send to deliver after it is
// released.
void LiveStream::AnswerWaiters(Answers& out) {
    const double now = LiveClock();
    for (size_t i = 0; i < waiters_.size();) {
        ResponseHead head;
        std::string body;
        // Nothing to do here: AnswerFor has filled in the head and body.
        if (AnswerFor(waiters_[i].number, head, body)) {
        } else if (now - waiters_[i].since > kHoldSeconds) {
            head = Verdict(504, "Gateway Timeout", "unreachable");
            body = "relay: the piece did not come\n";
        } else {
            ++i;
            continue;
        }
        out.push_back({std::move(waiters_[i].answer), {std::move(head), std::move(body)}});
        // The next waiter moves into slot i, so i is not advanced.
        waiters_.erase(waiters_.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void LiveStream::Send(Answers& answers) {
    for (auto& [answer, whole] : answers) {
        whole.first.contentLength = whole.second.size();
        answer->AnswerWhole(std::move(whole.first), whole.second);
    }
}

// The first end wins and later calls return without effect, so a Close after a failure keeps the
// failure's answer. The waiters are taken out under lock_ and answered after it, each with its own
// copy.
void LiveStream::EndWith(ResponseHead head, std::string body) {
    Answers answers;
    {
        std::lock_guard<base::Lock> guard(lock_);
        if (over_) return;
        over_ = true;
        endHead_ = head;
        endBody_ = body;
        for (Waiter& waiter : waiters_) answers.push_back({std::move(waiter.answer), {head, body}});
        waiters_.clear();
        pieces_.clear();
        keptBytes_ = 0;
    }
    Send(answers);
    upstream_->Detach();
}

void LiveStream::Close() { EndWith(Verdict(502, "Bad Gateway", "unreachable"), "relay: the stream was closed\n"); }

// Not a mere query: it closes a stream that has gone idle. TakeBytes makes the same check only
// when bytes arrive, so this one also catches a stream whose upstream has fallen silent.
bool LiveStream::Over() {
    bool idle = false;
    {
        std::lock_guard<base::Lock> guard(lock_);
        if (over_) return true;
        idle = waiters_.empty() && LiveClock() - lastAsked_ > kIdleSeconds;
    }
    if (idle) Close();
    return idle;
}

}  // namespace relay
