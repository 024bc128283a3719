// Which servers the relay may reach for the stream being played. The user's own network
// (loopback, private, link-local and other addresses that are not public) is reached only for a
// stream that lives there itself, so that a stream server on the internet cannot make the program
// probe the user's devices through its playlists or redirects; ports that browsers refuse, since
// other protocols listen there, are refused for every stream.
#pragma once
#include "base/channel_options.h"
#include "base/lock.h"

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace relay {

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
// The host of a stream's address ("http://Host:80/x", or "host/x" without a scheme), lower-cased;
// empty when it names none.
std::wstring HostOfStreamAddress(std::wstring_view stream);

// The addresses the system's resolver gives for `host` (a name, or a literal in any form it takes,
// IPv6 with or without brackets), as numeric text in its order; empty when it gives none.
std::vector<std::wstring> ResolveHost(std::wstring_view host);

// Whether a page whose stream lives in `page` may reach `host`, which resolved to `resolved` (empty
// where it could not be resolved here): a page on the internet reaches nothing of the user's own,
// neither a host written as one of its addresses nor a name with any address there.
bool MayReach(NetworkPlace page, std::wstring_view host, const std::vector<std::wstring>& resolved);

// What the relay may reach for one player page, decided once, when the page is asked for, from its
// stream's host: as written, else as it resolves then (on the thread pool). A later resolution of
// that name never widens it; a name that does not resolve is taken as public, the narrower place.
// It also holds what the page's channel asks of every request the relay makes for it.
class PageScope {
public:
    explicit PageScope(std::wstring streamHost = {}, base::ChannelOptions options = {});
    // Waits for the decision where the stream's name is still being resolved.
    NetworkPlace Place() const;
    // What the page's channel asks of every request (its list's Referer, User-Agent, Origin).
    const base::ChannelOptions& Options() const { return options_; }

private:
    std::shared_future<NetworkPlace> place_;
    base::ChannelOptions options_;
};

// The page the browser control was last answered, whose scope the relay's requests take.
class PlayedPage {
public:
    void Play(std::wstring streamHost, base::ChannelOptions options = {});
    std::shared_ptr<const PageScope> Scope();

private:
    base::Lock mutex_;
    std::shared_ptr<const PageScope> scope_ = std::make_shared<const PageScope>();
};

}  // namespace relay
