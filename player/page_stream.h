// The stream a player page address plays, read from its query as the page reads it.
#pragma once
#include "base/channel_options.h"

#include <string>
#include <string_view>

namespace player {

// The "a=" parameter of a player page address, read as the page reads it (pieces after it that are
// no key of the page's joined back with "&", each percent-decoded); empty when there is none.
std::wstring StreamOfPage(std::wstring_view pageAddress);
// The request options of a player page address (its options parameter, before the stream
// address), each checked as a list's are; none when there is none.
base::ChannelOptions OptionsOfPage(std::wstring_view pageAddress);

}  // namespace player
