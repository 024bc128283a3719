// Which servers the relay may reach for the stream being played. The user's own network
// (loopback, private, link-local and other addresses that are not public) is reached only for a
// stream that lives there itself, so that a stream server on the internet cannot make the program
// probe the user's devices through its playlists or redirects; ports that browsers refuse, since
// other protocols listen there, are refused for every stream.
#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace playback {

enum class NetworkPlace {
    Public,
    UsersOwn,  // loopback, private, link-local, shared, unspecified, multicast, reserved
};

// The place of a host as written in an address ("127.1", "0x7f000001", "[::1]", "localhost");
// nothing for a name, whose place only its resolution tells.
std::optional<NetworkPlace> PlaceOfHost(std::wstring_view host);
// The place of an IP address as WinHTTP reports the server it connects to ("10.0.0.5", "fe80::1%3").
// What cannot be read is taken as the user's own.
NetworkPlace PlaceOfAddress(std::wstring_view address);
// Ports that browsers refuse to fetch from (the Fetch standard's "bad ports").
bool IsUnsafePort(unsigned port);
// The host of an authority ("user@host:port", "[::1]:80"), lower-cased, without a trailing dot.
std::wstring HostOfAuthority(std::wstring_view authority);
// The stream a player page address plays: its "a=" parameter read as the page reads it (pieces
// after it that are no key of the page's joined back with "&", each percent-decoded).
std::wstring StreamOfPage(std::wstring_view pageAddress);
// The host of that stream, or empty.
std::wstring StreamHostOfPage(std::wstring_view pageAddress);

// The stream the player page was last answered for, and what its relay may reach.
class StreamScope {
public:
    // The player page for the stream at `streamHost` was answered.
    void Play(std::wstring streamHost);
    // Before a request leaves for `host`: false when the host, as written, is the user's own and the
    // stream is not.
    bool MayAsk(std::wstring_view host);
    // As the connection to `host` is made to `address`: false when that address is the user's own
    // and the stream is not. The stream's own server found there makes the stream the user's own.
    bool MayConnect(std::wstring_view host, std::wstring_view address);

private:
    std::mutex mutex_;
    std::wstring streamHost_;
    bool streamIsUsersOwn_ = false;
};

}  // namespace playback
