// Where a list's programme guides come from: the addresses its M3U header names, and the hours its
// guide times are shifted by.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace catalogue {

// Every guide address an M3U text names in the attributes "x-tvg-url", "url-tvg" and "tvg-url" of
// its "#EXTM3U" lines, in that order and line by line; a value may hold several, separated by
// commas or white space. Only http and https addresses, each once, at most `most`.
std::vector<std::string> M3uGuideAddresses(std::string_view text, size_t most = 256);

// What an M3U list says of a channel's guide: its "tvg-id", "tvg-name", "tvg-logo" and
// "tvg-shift" (the channel's own, else its header's), as the row store keeps them (bytes of the
// list, fields apart by U+001F; empty when the list says nothing).
struct GuideNames {
    std::string id, name, logo, shift;
};
std::string EncodedGuideNames(const GuideNames& names);
GuideNames DecodedGuideNames(std::string_view encoded);

// Hours of a "tvg-shift" value ("8", "+8", "-1.5"), within ±24; nothing for any other text.
std::optional<double> TvgShiftHours(std::string_view value);

}  // namespace catalogue
