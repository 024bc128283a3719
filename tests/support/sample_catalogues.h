// Channel files made for tests: their bytes, and the rows the matcher finds in them.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

using ChannelTexts = std::vector<std::pair<std::string, std::string>>;  // label, address

// Several megabytes whose line lengths run through every value up to a few thousand bytes (so
// that cuts land everywhere: inside labels, inside double-byte characters, just before and after
// line feeds), with CRLF and LF endings, long lines without channels, "//" that starts no
// channel, two channels on a line, and a last line without a line feed.
std::string MixedCatalogue();

// The channels of a text as one run of the matcher over the whole of it finds them.
ChannelTexts ChannelsMatchedWhole(std::string_view text);

}  // namespace testing_support
