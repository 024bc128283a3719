// What a channel list may ask of the player for one channel: the Referer, User-Agent and Origin
// that the channel's server wants to see on every request. Nothing else is taken from a list
// (no Cookie, Authorization, Host or any other header).
#pragma once
#include <string>
#include <string_view>

namespace base {

struct ChannelOptions {
    std::string referer, userAgent, origin;

    bool Empty() const { return referer.empty() && userAgent.empty() && origin.empty(); }
    // The options set in `over` replace these.
    void Overlay(const ChannelOptions& over);
    // "Referer=…&User-Agent=…&Origin=…" with the options set, each value percent-encoded (every
    // byte but letters, digits and "-._~"), so the text holds no "&", "#", "|" or space of its
    // own; empty without options. The form a row keeps and the relays read.
    std::string Encoded() const;
};

// A value longer than this, or holding a control character, is dropped (the channel is listed
// without it): no header line can be broken or swollen by a list.
inline constexpr size_t kLongestOptionValue = 1024;

// Sets `name` (Referer, User-Agent or Origin, any case; anything else is ignored) to `value`
// where the value may be sent. False where the name or the value was not taken.
bool SetChannelOption(ChannelOptions& options, std::string_view name, std::string_view value);

// Reads "Name=value&Name=value…", names and values percent-decoded, into `options`: the pipe
// form after a channel's address and Kodi's "…_headers=" properties. "!name" and unknown names
// are ignored.
void ReadHeaderList(std::string_view text, ChannelOptions& options);

// A channel's address written with options after it ("address|Referer=…&User-Agent=…"): the
// address, and the text after the first "|" (empty without one).
struct AddressWithOptions {
    std::string_view address, options;
};
AddressWithOptions SplitPipeOptions(std::string_view written);

// Reads back what Encoded() wrote.
ChannelOptions DecodedChannelOptions(std::string_view encoded);

}  // namespace base
