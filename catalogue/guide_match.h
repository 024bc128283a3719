// Which channel of a programme guide is which channel of a list. Lists and guides write names
// their own way ("CCTV4" for a guide's "CCTV-4", "ＣＣＴＶ１" in full width), so names are compared
// by a key: case-blind, full-width forms as half-width, spaces, hyphens and underscores left out.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace catalogue {

// The key two names share when they name the same channel.
std::wstring GuideNameKey(std::wstring_view name);

// A channel as the guide names it: its id and display names.
struct GuideChannelNames {
    std::wstring id;
    std::vector<std::wstring> displayNames;
};

// A channel as the list names it: its "tvg-id", "tvg-name" and the name it shows.
struct ListChannelNames {
    std::wstring tvgId, tvgName, name;
};

// For each list channel, the index of its guide channel, or -1. Tried in order: the tvg-id against
// the guide's ids; then the tvg-name, the name, and the name's first word ("CCTV-1 综合" →
// "CCTV-1"), each against ids and then display names. A tvg-id that the list gives to channels of
// different names is not trusted for them: their names decide.
std::vector<int> MatchGuideChannels(const std::vector<GuideChannelNames>& guide, const std::vector<ListChannelNames>& list);

}  // namespace catalogue
