// A category's channels: the snippet pattern run over its channel file's text.
#pragma once
#include "catalogue/channel_rows.h"

#include <functional>
#include <string>
#include <string_view>

namespace catalogue {

// The channel snippet: //ADDRESS" label="LABEL" />, with the quote marker for each double quote.
std::string ChannelPattern();

struct ChannelExtraction {
    size_t channels = 0;   // handed over
    bool failed = false;   // the text could not be read or matched to its end; the channels before were handed over
    bool stopped = false;  // the taker asked to stop
    unsigned threads = 0;  // threads matching at the end
};

struct MatchingThreads {
    unsigned most = 1;
    // Keep more than one thread only where the first pieces show that threads matching side by
    // side get through the text faster than one alone. An engine may serialise its threads on a
    // lock of its own (its heap, say); extra threads then only take processor time from the window.
    bool onlyWhereFaster = true;
};

// Reads the next bytes of a text into `buffer` (at most `size`), setting `read` (0 at the end);
// false when the text cannot be read.
using TextReader = std::function<bool(char* buffer, size_t size, size_t& read)>;

// Hands the text's channels to `take` on the calling thread, a piece at a time and strictly in
// the order of the text; `take` returns false to stop. The text ends at its first zero byte, as a
// catalogue file's text does. It is read front to back as the matching threads need it and cut
// into pieces after line feeds (no channel spans one, so the pieces give exactly the matches of
// the whole text); up to `threads.most` threads match pieces at once, each with its own matcher.
// The first piece is small, so that the first channels come at once even from a big file.
// `sizeHint` (0: unknown) keeps a short text from starting threads it has no pieces for. A read
// that fails, a matcher that cannot run, or `take` throwing ends the extraction as failed, with
// the channels before handed over.
ChannelExtraction ExtractChannels(const TextReader& read, size_t sizeHint, MatchingThreads threads,
                                  const std::function<bool(const ChannelRows& piece)>& take);
// The same over a text in memory.
ChannelExtraction ExtractChannels(std::string_view text, MatchingThreads threads,
                                  const std::function<bool(const ChannelRows& piece)>& take);

}  // namespace catalogue
