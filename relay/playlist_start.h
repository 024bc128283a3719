// Where the player page's plug-in starts on a playlist, as the page sets it up: what it will ask
// for next, so that it can be fetched while the page and the plug-in are still loading.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace relay {

// The addresses, as the playlist writes them, that the plug-in asks for next after `playlist`:
// for a master playlist the variant it starts on (the lowest bandwidth: the page starts at the
// lowest level); for a media playlist the segment it starts on (an ended one at its first, a live
// one at the segment that holds the time three target durations before its end), preceded by the
// map and the key in effect for it. Nothing where the playlist itself has a say (a start offset,
// low-latency parts, byte ranges) or where it is no playlist.
std::vector<std::string> FirstRequestsOf(std::string_view playlist);

}  // namespace relay
