#include "catalogue/channel_extraction.h"

#include "catalogue/regex_matcher.h"
#include "catalogue/thread_trial.h"
#include "base/text_encoding.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace catalogue {
namespace {

constexpr size_t kFirstPieceBytes = 16 * 1024;
constexpr size_t kPieceBytes = 256 * 1024;

// The text cut into pieces, each ending just after a line feed (the last one where the text ends).
std::vector<std::string_view> CutAfterLineFeeds(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = start + (pieces.empty() ? kFirstPieceBytes : kPieceBytes);
        if (end >= text.size()) {
            end = text.size();
        } else {
            const size_t lineFeed = text.find('\n', end);
            end = lineFeed == std::string_view::npos ? text.size() : lineFeed + 1;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end;
    }
    return pieces;
}

struct Piece {
    std::string_view text;
    ChannelRows rows;
    bool done = false;
    bool failed = false;
    bool endsText = false;  // held the text's first zero byte: no piece after it counts
    bool matched = false;   // the engine ran over it (a piece without "//" is passed by)
};

// Matches one piece into its rows; false when the matcher could not run.
bool MatchPiece(RegexMatcher& matcher, const std::string& pattern, Piece& piece) {
    const size_t zero = piece.text.find('\0');
    if (zero != std::string_view::npos) {
        piece.text = piece.text.substr(0, zero);
        piece.endsText = true;
    }
    if (piece.text.find("//") == std::string_view::npos) return true;  // the pattern starts with "//"
    piece.matched = true;
    if (!matcher.Run(pattern, piece.text, false, false, true, true)) return false;
    const int count = matcher.MatchCount();
    for (int i = 1; i <= count; ++i) piece.rows.Append(matcher.SubMatchText(i, 2), matcher.SubMatchText(i, 1));
    return true;
}

double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string ChannelPattern() { return base::WideToAnsi(L"//(.*?)#引号 label=#引号(.*?)#引号 />"); }

ChannelExtraction ExtractChannels(std::string_view text, MatchingThreads threads,
                                  const std::function<bool(const ChannelRows& piece)>& take) {
    const std::vector<std::string_view> cuts = CutAfterLineFeeds(text);
    std::vector<Piece> pieces(cuts.size());
    for (size_t i = 0; i < cuts.size(); ++i) pieces[i].text = cuts[i];

    // One lock and one signal for everything the threads share: pieces claimed and done, the
    // trial's verdict, the end.
    std::mutex lock;
    std::condition_variable changed;
    size_t nextPiece = 0;
    bool stop = false;
    ThreadTrial trial(threads.most, threads.onlyWhereFaster);
    const auto matchPieces = [&](unsigned worker) {
        RegexMatcher matcher;  // each thread its own, in its own COM apartment
        const std::string pattern = ChannelPattern();
        for (;;) {
            size_t index;
            ThreadTrial::Stage claimedIn;
            {
                std::unique_lock<std::mutex> guard(lock);
                // A thread the trial has not let in yet waits for its verdict.
                changed.wait(guard, [&] {
                    return stop || worker < trial.Allowed() || trial.Now() == ThreadTrial::Stage::Decided;
                });
                if (stop || worker >= trial.Allowed() || nextPiece >= pieces.size()) return;
                index = nextPiece++;
                claimedIn = trial.Now();
            }
            Piece& piece = pieces[index];
            const double start = Seconds();
            bool matched = false;
            try {
                matched = MatchPiece(matcher, pattern, piece);
            } catch (...) {  // out of memory: this piece cannot be matched
            }
            const double seconds = Seconds() - start;
            {
                std::lock_guard<std::mutex> guard(lock);
                piece.done = true;
                piece.failed = !matched;
                // The first piece is not counted: it also pays for starting the engine.
                if (index > 0 && piece.matched) trial.Record(claimedIn, piece.text.size(), seconds);
            }
            changed.notify_all();
        }
    };
    std::vector<std::thread> workers;
    const unsigned workerCount =
        static_cast<unsigned>(std::min<size_t>(std::max(threads.most, 1u), pieces.size()));
    for (unsigned i = 0; i < workerCount; ++i) workers.emplace_back(matchPieces, i);

    ChannelExtraction result;
    for (Piece& piece : pieces) {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return piece.done; });
        guard.unlock();
        if (piece.failed) {
            result.failed = true;
            break;
        }
        if (piece.rows.Count() > 0 && !take(piece.rows)) {
            result.stopped = true;
            break;
        }
        result.channels += piece.rows.Count();
        piece.rows.Release();
        if (piece.endsText) break;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        stop = true;
        result.threads = std::min(trial.Allowed(), workerCount);
    }
    changed.notify_all();
    for (std::thread& worker : workers) worker.join();
    return result;
}

}  // namespace catalogue
