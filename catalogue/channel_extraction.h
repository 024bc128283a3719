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
    bool failed = false;   // the matcher could not run on a piece; the channels before it were handed over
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

// Hands the text's channels to `take` on the calling thread, a piece at a time and strictly in
// the order of the text; `take` returns false to stop. The text ends at its first zero byte, as a
// catalogue file's text does (so the bytes of a file may be given as they are, unscanned: a piece
// looks for the zero byte only when it is matched). The text is cut into pieces after line
// feeds (no channel spans one, so the pieces give exactly the matches of the whole text), and up
// to `threads.most` threads match pieces at once, each with its own matcher. The first piece is
// small, so that the first channels come at once even from a big file.
ChannelExtraction ExtractChannels(std::string_view text, MatchingThreads threads,
                                  const std::function<bool(const ChannelRows& piece)>& take);

}  // namespace catalogue
