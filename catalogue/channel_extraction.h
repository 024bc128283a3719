// A category's channels: the snippet pattern run over its channel file's text.
#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace catalogue {

// The channel snippet: //ADDRESS" label="LABEL" />, with the quote marker for each double quote.
std::string ChannelPattern();

struct ChannelExtraction {
    int channels = 0;      // handed over
    bool failed = false;   // the matcher could not run on a piece; the channels before it were handed over
    bool stopped = false;  // the taker asked to stop
};

// Hands each channel's label and address (bytes of the text) to `take`, in match order; `take`
// returns false to stop. The pattern runs over pieces cut after a line feed: no channel spans one,
// so the pieces give exactly the matches of the whole text, and the first channels come long
// before a big file is matched to its end.
ChannelExtraction ExtractChannels(std::string_view text,
                                  const std::function<bool(const std::string& label, const std::string& address)>& take);

}  // namespace catalogue
