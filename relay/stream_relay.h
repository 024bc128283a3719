// The program's own relay: fetches a stream on the player page's behalf with WinHTTP (not
// urlmon or WinINet, whose requests the program's protocol handler would see again), so that the
// page reads streams whose servers send no CORS headers, from the user's own devices as well.
#pragma once
#include "relay/page_answer.h"
#include "relay/relay_targets.h"

#include <memory>
#include <string>
#include <vector>

namespace relay {

// Waits of the relay, in milliseconds: for the name, the connection, and each answer or piece of
// one. A server that is silent for longer is taken as unreachable.
inline constexpr int kRelayConnectTimeoutMs = 10000;
inline constexpr int kRelayReceiveTimeoutMs = 10000;
inline constexpr int kRelayMaxRedirects = 5;

// An address as it goes on the wire: characters beyond ASCII as percent-encoded UTF-8 (never
// through the ANSI code page, which turns what it cannot hold into "?"), spaces and controls
// escaped, everything else as the page wrote it.
std::wstring WireAddress(const std::wstring& address);
// The Range header among an engine's extra request headers, as a line of its own; empty when none.
std::wstring RangeLine(const std::wstring& headers);
// The header lines ("Referer: …") of a channel's request options, bytes beyond ASCII
// percent-encoded: a header carries bytes, which a wide string would take through a code page.
std::vector<std::wstring> ChannelOptionLines(const base::ChannelOptions& options);

// Fetches `upstream` ("http[s]://authority/path?query"), following redirects, and answers with the
// stream server's status and body as it arrives: playlists (by type, name or content) whole, with
// every address in them made a relay address against where they were found, and not to be cached;
// everything else as bytes, read no further ahead of the engine than the response holds. A server
// that cannot be reached is answered 502 (504 when it was too slow) with
// "X-Velmo-Relay: unreachable", as the player host's relay answers (a proxy that cannot be reached
// or refuses, "proxy-unreachable" or "proxy-refused"); a target the page's `scope` does not let the
// relay reach, judged before anything is sent, or an unsafe port, 403 with "X-Velmo-Relay: refused".
// Cookies go by the relay's own jar; gzip and deflate answers are decoded.
// Returns at once: the request waits for the relay's caps, then runs on WinHTTP's asynchronous
// requests; the engine's being done with the response closes them.
// `requestHeaders` are the engine's extra request headers; only Range is passed on.
void RelayFromStreamServer(std::shared_ptr<PageAnswer> response, const std::wstring& upstream,
                           const std::wstring& requestHeaders, std::shared_ptr<const PageScope> scope);

}  // namespace relay
