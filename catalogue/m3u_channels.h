// Channel files in the M3U form IPTV channel lists are traded in: "#EXTM3U", then for each
// channel "#EXTINF:<duration> <attributes>,<name>" and its address on a line of its own.
#pragma once
#include "catalogue/channel_rows.h"

#include <functional>
#include <string_view>

namespace catalogue {

// A text that starts with "#EXTM3U", after a UTF-8 byte-order mark if any.
bool IsM3uText(std::string_view text);

// The text's channels, a piece at a time, in file order, to `take` (false: stop); the number
// handed over. Each "#EXTINF" line's name (the text after its first comma outside a quoted
// attribute value, trimmed) labels the next line that is neither empty nor a comment; an address
// with no "#EXTINF" before it is labelled with itself. The text is UTF-8 when it has a byte-order
// mark or is valid UTF-8, else bytes of the system code page (the rows say which); it ends at its
// first zero byte, as every catalogue text does. Column 1 holds the address as a line-format row
// would: without an "http://" scheme, and with any other scheme ("https://") kept. A channel's
// request options (ChannelOptions) come from "#EXTINF" attribute user-agent="…", from the option
// lines before its address ("#EXTVLCOPT:http-referrer=…", "http-user-agent=", "http-origin=";
// "#KODIPROP:inputstream.adaptive.stream_headers=", "manifest_headers=", "common_headers=") and from
// the pipe form after it ("address|Referer=…&User-Agent=…"), each over the one before. What the
// "#EXTINF" line says of the channel's guide ("tvg-id", "tvg-name", "tvg-logo", "tvg-shift", the
// last else the header's) is the row's column 3 (EncodedGuideNames).
size_t ExtractM3uChannels(std::string_view text, const std::function<bool(const ChannelRows& piece)>& take);

// The value of the attribute `name` (`name="value"`, the name without regard to case, after a
// space or tab) on an "#EXTINF" or "#EXTM3U" line, before the line's name; empty where it has none.
std::string_view M3uAttribute(std::string_view line, std::string_view name);

}  // namespace catalogue
