// The relay's addresses on the player host: "/relay/[hop-N/][opt-<options>/][live-<piece>/]<scheme>/<authority><path?query>",
// each naming the stream server's address it relays (and the request options of the channel it
// plays; and for a live byte stream, which of its pieces: a number, or "edge" to join).
// Playlists the relay hands out name only these.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace relay {

// The relay address ("/relay/<scheme>/<authority>/<path?query>") of an absolute http or https
// address (its scheme in any case); nothing for any other address.
std::optional<std::string> RelayAddressOf(std::string_view address);

// The stream server's address ("<scheme>://<authority>/<path?query>") a relay address names, from
// its path on ("/relay/..."); nothing for what is no relay address, other schemes, user names and
// empty hosts.
std::optional<std::wstring> UpstreamOfRelayAddress(std::wstring_view address);

// An http or https address split as a connection needs it. The relay splits addresses itself:
// not every system's URL cracker reads an IPv6 literal's brackets ("http://[2409:8087:1::5]:80/").
struct StreamAddressParts {
    bool secure = false;
    std::wstring host;  // a name or an IPv4 address, or an IPv6 address without its brackets
    unsigned port = 0;  // the scheme's own when the address names none
    std::wstring path;  // from the first "/" to the query, at least "/"
    std::wstring query; // from its "?" on, if any; the fragment is left off
};

// Nothing for other schemes, an empty host, a bracketed host that is no IPv6 literal's form, or a port
// that is none. A user name and password are skipped.
std::optional<StreamAddressParts> SplitStreamAddress(std::wstring_view address);

// The piece a relay address asks for ("live-<n>/" gives n, "live-edge/" -1); nothing for an
// address of the whole stream, or a piece number that is none.
std::optional<long long> LivePieceOfRelayAddress(std::wstring_view address);

}  // namespace relay
