// Playlists as the relays hand them out: every address they name leads back into the relay, so
// that a client fetches segments, variants, keys, maps and renditions through it.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace relay {

// An address of a playlist made absolute against the playlist's own (final) address, as a browser
// resolves it: dot segments removed; addresses with a scheme stay as they are.
std::string AbsoluteAddress(std::string_view address, std::string_view base);

// What the rewritten playlist's size is bounded by: far beyond a real playlist's, small enough
// for a 32-bit process (every line of a playlist deep in a server's tree grows by the whole path).
inline constexpr size_t kMaxRewrittenPlaylistBytes = 16 * 1024 * 1024;

// A playlist by its content: "#EXTM3U" at the start, after a byte-order mark if any.
bool StartsAsPlaylist(std::string_view text);
std::string_view WithoutByteOrderMark(std::string_view text);
// A successful answer is a playlist by its type, its address's name (".m3u8", ".m3u"), or its
// first bytes (servers send playlists as text/plain from addresses such as "/play?id=5").
bool IsPlaylistAnswer(std::string_view contentType, std::string_view address, std::string_view firstBytes);

enum class RewriteOutcome {
    Rewritten,
    NotAPlaylist,  // a line too long for a playlist: the text is passed on as it is
    TooLarge,      // the rewrite would pass kMaxRewrittenPlaylistBytes: refused
};

// The playlist at `base` with every address in it, absolute or relative, made a relay address:
// a client that cannot learn where redirects left the playlist still fetches the right segments.
// A leading byte-order mark is dropped. Time and output are linear in the text and capped.
RewriteOutcome RewritePlaylist(std::string_view text, std::string_view base, std::string& result);

}  // namespace relay
