// Which requests of the browser control the program answers itself from its player folder.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace player {

enum class PlayerRouteKind {
    PassOn,   // not an http address of the player host: the ordinary handler takes it
    File,     // answered with a file under the player folder
    Refused,  // any other path of the player host, or a live path that names no file the folder
              // may give out: answered "not found"
    Relay,    // a stream on another server, fetched by the program itself
};

struct PlayerRoute {
    PlayerRouteKind kind = PlayerRouteKind::PassOn;
    std::wstring file;              // relative to the player folder, with backslashes
    const wchar_t* type = nullptr;  // the MIME type it is sent with
    std::wstring upstream;          // Relay: the stream's own address, "<scheme>://<authority>/<path?query>"
    std::optional<long long> livePiece;  // Relay: the piece of a live byte stream asked for (-1: its edge)
};

// The player page and its plug-in as files of the player folder.
inline constexpr wchar_t kPlayerPageFile[] = L"player.html";
inline constexpr wchar_t kPlayerPluginFile[] = L"hls-plugin.js";
// The plug-in for live MPEG-TS and FLV, loaded only for such channels.
inline constexpr wchar_t kLivePluginFile[] = L"live-plugin.js";
// The plug-in for MPEG-DASH, loaded only for such channels.
inline constexpr wchar_t kDashPluginFile[] = L"dash-plugin.js";

// Routes an address: http on exactly `host` (no port or port 80) for the page (any query), the
// plug-in, or a file under live\. Live paths are percent-decoded once and must not step outside
// live\ ("..", backslashes, drive letters, ":" streams, device names). Relay addresses,
// "/relay/[hop-N/][opt-…/][live-<piece>/]<http|https>/<host[:port]>/<path?query>", name the stream they relay (refused
// for other schemes, user names and empty hosts).
PlayerRoute RoutePlayerRequest(std::wstring_view address, std::wstring_view host);

// An http address on exactly `host` (no port or port 80), whatever its path.
bool IsPlayerHostAddress(std::wstring_view address, std::wstring_view host);
// The player page at `host`, with any query: the only document the browser control may show.
bool IsPlayerPageAddress(std::wstring_view address, std::wstring_view host);

}  // namespace player
