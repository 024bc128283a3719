#include "catalogue/channel_extraction.h"

#include "base/channel_options.h"
#include "catalogue/regex_matcher.h"
#include "catalogue/thread_trial.h"
#include "base/lock.h"
#include "base/text_encoding.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace catalogue {
namespace {

constexpr size_t kFirstPieceBytes = 16 * 1024;
constexpr size_t kPieceBytes = 256 * 1024;
constexpr size_t kReadBytes = 256 * 1024;

// Cuts a text, read front to back, into pieces that each end just after a line feed (the last one
// where the text ends): a piece runs to the first line feed at or beyond its size.
class PieceCutter {
public:
    explicit PieceCutter(const TextReader& read) : read_(read) {}

    // The next piece; false at the end of the text, or when it could not be read (Failed()).
    bool Next(std::string& piece) {
        const size_t size = first_ ? kFirstPieceBytes : kPieceBytes;
        size_t searchFrom = size;
        for (;;) {
            if (pending_.size() > size) {
                const size_t lineFeed = pending_.find('\n', searchFrom);
                if (lineFeed != std::string::npos) return Take(lineFeed + 1, piece);
                searchFrom = pending_.size();
            }
            if (end_) return !pending_.empty() && Take(pending_.size(), piece);
            ReadMore();
            if (failed_) return false;
        }
    }
    bool Failed() const { return failed_; }

private:
    bool Take(size_t bytes, std::string& piece) {
        piece.assign(pending_, 0, bytes);
        pending_.erase(0, bytes);
        first_ = false;
        return true;
    }

    // Appends the next bytes; the text ends at the end of the file or at its first zero byte.
    void ReadMore() {
        const size_t had = pending_.size();
        pending_.resize(had + kReadBytes);
        size_t read = 0;
        if (!read_(pending_.data() + had, kReadBytes, read) || read > kReadBytes) {
            failed_ = end_ = true;
            return;
        }
        pending_.resize(had + read);
        const size_t zero = pending_.find('\0', had);
        if (zero != std::string::npos) pending_.resize(zero);
        if (read == 0 || zero != std::string::npos) end_ = true;
    }

    const TextReader& read_;
    std::string pending_;
    bool first_ = true, end_ = false, failed_ = false;
};

struct Piece {
    std::string text;  // freed once matched
    ChannelRows rows;
    bool done = false;
    bool failed = false;
    bool matched = false;  // the engine ran over it (a piece without "//" is passed by)
};

// The scheme written just before the "//" at `at` ("https" in "https://"); empty when none is, or
// it is plain http, which the list leaves out and the player puts back. A view into `text`: this
// runs for every "//" of a channel file.
std::string_view KeptSchemeBefore(std::string_view text, size_t at) {
    if (at < 2 || text[at - 1] != ':') return {};
    size_t start = at - 1;
    while (start > 0 && (std::isalnum(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == '+' ||
                         text[start - 1] == '-' || text[start - 1] == '.'))
        --start;
    while (start < at - 1 && !std::isalpha(static_cast<unsigned char>(text[start]))) ++start;
    const std::string_view scheme = text.substr(start, at - 1 - start);
    return base::EqualsIgnoringAsciiCase(scheme, "http") ? std::string_view() : scheme;
}

bool HasKeptScheme(std::string_view text) {
    for (size_t at = text.find("//"); at != std::string_view::npos; at = text.find("//", at + 2)) {
        if (!KeptSchemeBefore(text, at).empty()) return true;
    }
    return false;
}

// Matches one piece into its rows; false when the matcher could not run. A channel written with a
// scheme other than "http:" before its "//" ("https:", "rtp:", "udp:", "rtsp:" …) keeps it in its
// address, so that it plays over https, through udpxy, or is named for what it is; every other
// address is the snippet's as it stands.
bool MatchPiece(RegexMatcher& matcher, const std::string& pattern, Piece& piece) {
    if (piece.text.find("//") == std::string::npos) return true;  // the pattern starts with "//"
    piece.matched = true;
    if (!matcher.Run(pattern, piece.text, false, false, true, true)) return false;
    const int count = matcher.MatchCount();
    const bool schemes = HasKeptScheme(piece.text);
    size_t searchFrom = 0;
    for (int i = 1; i <= count; ++i) {
        std::string address = matcher.SubMatchText(i, 1);
        if (schemes) {
            // The match is the first occurrence of its own text after the one before: the engine
            // takes the leftmost, so an earlier one would have been the match.
            const std::string whole = matcher.MatchText(i);
            const size_t at = piece.text.find(whole, searchFrom);
            if (at != std::string::npos) {
                searchFrom = at + whole.size();
                std::string scheme(KeptSchemeBefore(piece.text, at));
                for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (!scheme.empty()) address.insert(0, scheme + "://");
            }
        }
        // A channel's options come after its address, in the pipe form.
        const base::AddressWithOptions written = base::SplitPipeOptions(address);
        std::string options;
        if (!written.options.empty()) {
            base::ChannelOptions read;
            base::ReadHeaderList(written.options, read);
            options = read.Encoded();
        }
        piece.rows.Append(matcher.SubMatchText(i, 2), written.address, false, options);
    }
    return true;
}

double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string ChannelPattern() { return base::WideToAnsi(L"//(.*?)#引号 label=#引号(.*?)#引号 />"); }

ChannelExtraction ExtractChannels(const TextReader& read, size_t sizeHint, MatchingThreads threads,
                                  const std::function<bool(const ChannelRows& piece)>& take) {
    PieceCutter cutter(read);
    std::deque<Piece> pieces;  // grows as the text is read; its elements never move

    // One lock and one signal for everything the threads share: pieces read and done, the end of
    // the text, the trial's verdict, the end. A second lock keeps the reading in the text's order.
    base::Lock lock, readLock;
    base::Condition changed;
    bool textOver = false, textFailed = false;  // no more pieces; and not because the text ended
    bool stop = false;
    size_t threadsEnded = 0;
    ThreadTrial trial(threads.most, threads.onlyWhereFaster);

    // Claims the next piece, reading it; null when there is none.
    const auto claim = [&](size_t& index, ThreadTrial::Stage& claimedIn) -> Piece* {
        std::lock_guard<base::Lock> reading(readLock);
        {
            std::lock_guard<base::Lock> guard(lock);
            if (stop) return nullptr;
        }
        std::string text;
        const bool more = cutter.Next(text);
        std::lock_guard<base::Lock> guard(lock);
        if (!more) {
            textOver = true;
            textFailed = textFailed || cutter.Failed();
            return nullptr;
        }
        index = pieces.size();
        Piece& piece = pieces.emplace_back();
        piece.text = std::move(text);
        claimedIn = trial.Now();
        return &piece;
    };
    const auto matchPieces = [&](unsigned worker) {
        try {
            RegexMatcher matcher;  // each thread its own, in its own COM apartment
            const std::string pattern = ChannelPattern();
            for (;;) {
                {
                    std::unique_lock<base::Lock> guard(lock);
                    // A thread the trial has not let in yet waits for its verdict.
                    changed.Wait(guard, [&] {
                        return stop || textOver || worker < trial.Allowed() || trial.Now() == ThreadTrial::Stage::Decided;
                    });
                    if (stop || textOver || worker >= trial.Allowed()) break;
                }
                size_t index = 0;
                ThreadTrial::Stage claimedIn = ThreadTrial::Stage::Alone;
                Piece* claimed = nullptr;
                try {
                    claimed = claim(index, claimedIn);
                } catch (...) {  // out of memory for the piece: the text cannot be read on
                    std::lock_guard<base::Lock> guard(lock);
                    textOver = textFailed = true;
                }
                changed.NotifyAll();
                if (!claimed) break;
                Piece& piece = *claimed;
                const double start = Seconds();
                bool matched = false;
                try {
                    matched = MatchPiece(matcher, pattern, piece);
                } catch (...) {  // out of memory: this piece cannot be matched
                }
                const double seconds = Seconds() - start;
                {
                    std::lock_guard<base::Lock> guard(lock);
                    piece.done = true;
                    piece.failed = !matched;
                    // The first piece is not counted: it also pays for starting the engine.
                    if (index > 0 && piece.matched) trial.Record(claimedIn, piece.text.size(), seconds);
                    std::string().swap(piece.text);
                }
                changed.NotifyAll();
            }
        } catch (...) {
            // No matcher for this thread: the load fails (threads the trial holds back would
            // otherwise wait for pieces this one was to match), keeping the rows before.
            std::lock_guard<base::Lock> guard(lock);
            textOver = textFailed = true;
        }
        std::lock_guard<base::Lock> guard(lock);
        ++threadsEnded;
        changed.NotifyAll();
    };
    // A thread that cannot start leaves the pieces to those that did.
    std::vector<std::thread> workers;
    const size_t piecesHinted = sizeHint ? 1 + sizeHint / kPieceBytes : SIZE_MAX;
    const auto workerCount = static_cast<unsigned>(std::min<size_t>(std::max(threads.most, 1u), piecesHinted));
    for (unsigned i = 0; i < workerCount; ++i) {
        try {
            workers.emplace_back(matchPieces, i);
        } catch (...) {
            break;
        }
    }

    ChannelExtraction result;
    for (size_t index = 0;; ++index) {
        std::unique_lock<base::Lock> guard(lock);
        // Waits for the piece to be matched, or for every thread to be gone without it.
        changed.Wait(guard, [&] {
            return (index < pieces.size() && pieces[index].done) || (textOver && index >= pieces.size()) ||
                   threadsEnded == workers.size();
        });
        if (index >= pieces.size() || !pieces[index].done) {
            result.failed = textFailed || !textOver || workers.empty();
            break;
        }
        Piece& piece = pieces[index];
        guard.unlock();
        if (piece.failed) {
            result.failed = true;
            break;
        }
        try {
            if (piece.rows.Count() > 0 && !take(piece.rows)) {
                result.stopped = true;
                break;
            }
        } catch (...) {  // the taker could not keep the rows
            result.failed = true;
            break;
        }
        result.channels += piece.rows.Count();
        piece.rows.Release();
    }
    {
        std::lock_guard<base::Lock> guard(lock);
        stop = true;
        result.threads = std::min(trial.Allowed(), static_cast<unsigned>(workers.size()));
    }
    changed.NotifyAll();
    for (std::thread& worker : workers) worker.join();
    return result;
}

ChannelExtraction ExtractChannels(std::string_view text, MatchingThreads threads,
                                  const std::function<bool(const ChannelRows& piece)>& take) {
    const TextReader read = [&text](char* buffer, size_t size, size_t& read) {
        read = std::min(size, text.size());
        std::memcpy(buffer, text.data(), read);
        text.remove_prefix(read);
        return true;
    };
    return ExtractChannels(read, text.size(), threads, take);
}

}  // namespace catalogue
