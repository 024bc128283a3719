// One live byte stream (MPEG-TS or FLV without an end) read once for its page and handed out as
// numbered pieces: the page asks for them in order with ordinary requests, each held until its
// piece exists. Only the last seconds are kept; the upstream connection closes when the page has
// not asked for a while, when the stream fails, or when another page is played.
#pragma once
#include "relay/live_pieces.h"
#include "relay/page_answer.h"
#include "relay/relay_targets.h"

#include "base/lock.h"

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace relay {

class LiveStream final : public AnswerListener, public std::enable_shared_from_this<LiveStream> {
public:
    // The piece number that asks for the live edge: the newest piece a picture can start from.
    static constexpr long long kEdge = -1;
    // What is kept: pieces of the last seconds (and at least from the newest key frame on), within
    // a bound on bytes whatever the stream's rate.
    static constexpr double kKeptSeconds = 10;
    static constexpr size_t kMaxKeptBytes = 32 * 1024 * 1024;
    // A page that has not asked for this long has gone; a request waits this long for its piece.
    static constexpr double kIdleSeconds = 10;
    static constexpr double kHoldSeconds = 15;

    // Starts reading `upstream` within the page's scope, with the relay's own fetch.
    static std::shared_ptr<LiveStream> Open(const std::wstring& upstream, std::shared_ptr<const PageScope> scope);

    // Answers piece `number` (or the edge) into `answer`: at once when it is kept, else when it
    // arrives. A piece older than what is kept is answered with the newest one a picture can start
    // from; its number is in "X-Velmo-Piece", so the page goes on from there.
    void Serve(long long number, std::shared_ptr<PageAnswer> answer);
    // Ends the upstream fetch; waiting requests get the relay's verdict.
    void Close();
    // Ended, failed, or left alone for kIdleSeconds (which closes it).
    bool Over();

    void OnNews() override;

private:
    struct Waiter {
        long long number;
        std::shared_ptr<PageAnswer> answer;
        double since;
    };
    using Answers = std::vector<std::pair<std::shared_ptr<PageAnswer>, std::pair<ResponseHead, std::string>>>;

    void ReadUpstream();
    void TakeHead(const ResponseHead& head);
    void TakeBytes(std::string_view bytes, bool ended);
    // With lock_ held: the answer for `number` if it can be given now.
    bool AnswerFor(long long number, ResponseHead& head, std::string& body);
    void EndWith(ResponseHead head, std::string body);  // every request from now on gets this
    void AnswerWaiters(Answers& out);                     // with lock_ held
    static void Send(Answers& answers);

    base::Lock lock_;
    std::shared_ptr<PageAnswer> upstream_;
    std::atomic<int> news_{0};
    // Read by ReadUpstream alone.
    std::string buffer_;  // what one read takes, kept between reads
    LivePieceCutter cutter_;
    bool failedHead_ = false;
    ResponseHead upstreamHead_;
    std::string failureBody_;
    // Shared with the requests, under lock_.
    std::deque<LivePiece> pieces_;
    size_t keptBytes_ = 0;
    std::string joinHead_;
    std::vector<Waiter> waiters_;
    double lastAsked_ = 0;
    bool over_ = false;
    ResponseHead endHead_;
    std::string endBody_;
};

// Seconds on a steady clock.
double LiveClock();

}  // namespace relay
