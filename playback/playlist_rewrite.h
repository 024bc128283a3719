// Playlists as the relays hand them out: every address they name leads back into the relay, so
// that a client fetches segments, variants, keys, maps and renditions through it.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace playback {

// The relay address ("/relay/<scheme>/<authority>/<path?query>") of an absolute http or https
// address (its scheme in any case); nothing for any other address.
std::optional<std::string> RelayAddressOf(std::string_view address);

// An address of a playlist made absolute against the playlist's own (final) address, as a browser
// resolves it: dot segments removed; addresses with a scheme stay as they are.
std::string AbsoluteAddress(std::string_view address, std::string_view base);

// The playlist at `base` with every address in it, absolute or relative, made a relay address:
// a client that cannot learn where redirects left the playlist still fetches the right segments.
// Nothing when a line is too long for a playlist: such a text is passed on as it is.
std::optional<std::string> RewritePlaylist(std::string_view text, std::string_view base);

}  // namespace playback
