/*
 * Fetches what the player page will ask for first, before the engine asks for it. Begin reads the
 * stream's address from the page address and starts a fetch; when a playlist has arrived whole,
 * OnNews fetches the first addresses it leads to, down to a fixed depth. Take hands a fetched
 * answer, finished or not, to the request that wants it. Answers not taken are detached after a
 * set time or when the next Begin replaces them. The entries, the channel number and the scope are
 * guarded by mutex_, and the channel number keeps late work for an earlier stream from adding
 * entries.
 */
#include "playback/stream_prefetch.h"

#include "playback/player_files.h"
#include "playback/playlist_start.h"
#include "playback/stream_relay.h"
#include "base/text_encoding.h"
#include "base/thread_pool.h"

#include <windows.h>

#include <algorithm>

namespace playback {
namespace {

// A playlist leads to a variant, the variant to its segment: never further.
constexpr int kMaxPlaylistDepth = 2;

int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// decodeURIComponent, which the page reads its query with: a piece it cannot decode (a bad escape,
// bytes that are no UTF-8) stays as it is.
std::wstring DecodeComponent(std::wstring_view piece) {
    std::string bytes;
    for (size_t i = 0; i < piece.size(); ++i) {
        if (piece[i] != L'%') {
            if (piece[i] >= 0x80) return std::wstring(piece);  // the engine escapes what it sends
            bytes += static_cast<char>(piece[i]);
            continue;
        }
        // Both digits must lie within the piece; "%4" at its end counts as a bad escape, and the
        // whole piece is returned undecoded.
        const int high = i + 2 < piece.size() ? HexValue(piece[i + 1]) : -1;
        const int low = high >= 0 ? HexValue(piece[i + 2]) : -1;
        if (low < 0) return std::wstring(piece);
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (bytes.empty()) return {};
    // Called without an output buffer, only to check the bytes: the flag makes it fail on invalid
    // UTF-8.
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (size <= 0) return std::wstring(piece);
    return base::Utf8ToWide(bytes);
}

bool IsPageKey(std::wstring_view key) {
    for (std::wstring_view known : {L"c", L"p", L"f", L"a", L"s", L"b", L"wh", L"lv"}) {
        if (key == known) return true;
    }
    return false;
}

// Looks for "ange:" and then checks the letter before it and the start of the line, so "Range:"
// matches as the first header or after a line break, while "If-Range:" does not.
bool HasRange(const std::wstring& headers) {
    for (size_t at = 0; (at = headers.find(L"ange:", at)) != std::wstring::npos; ++at) {
        if (at >= 1 && (headers[at - 1] == L'R' || headers[at - 1] == L'r') && (at == 1 || headers[at - 2] == L'\n')) return true;
    }
    return false;
}

}  // namespace

std::wstring StreamOfPage(std::wstring_view pageAddress) {
    const size_t query = pageAddress.find(L'?');
    if (query == std::wstring_view::npos) return {};
    std::wstring_view search = pageAddress.substr(query + 1);
    search = search.substr(0, search.find(L'#'));
    std::wstring stream;
    bool found = false, inStream = false;
    while (true) {
        const size_t end = search.find(L'&');
        const std::wstring_view piece = search.substr(0, end);
        if (!piece.empty()) {
            const size_t equals = piece.find(L'=');
            const std::wstring key = DecodeComponent(piece.substr(0, equals));
            if (IsPageKey(key)) {
                // The first "a" wins. A later one, like any other page key, ends the stream, so
                // unknown pieces after it are not added.
                inStream = key == L"a" && !found;
                if (inStream) {
                    found = true;
                    stream = equals == std::wstring_view::npos ? std::wstring() : DecodeComponent(piece.substr(equals + 1));
                }
            } else if (inStream) {
                stream += L'&' + DecodeComponent(piece);
            }
        }
        if (end == std::wstring_view::npos) break;
        search.remove_prefix(end + 1);
    }
    return stream;
}

// Drops what was fetched for the previous page even when the new one yields no address to fetch.
void StreamPrefetch::Begin(std::wstring_view pageAddress, std::shared_ptr<StreamScope> scope) {
    // The relay's address of the stream, as the page makes it: scheme, authority and the rest.
    const std::wstring stream = StreamOfPage(pageAddress);
    std::wstring upstream;
    for (std::wstring_view scheme : {L"http://", L"https://"}) {
        if (stream.size() <= scheme.size() || _wcsnicmp(stream.c_str(), scheme.data(), scheme.size()) != 0) continue;
        const std::wstring rest = stream.substr(scheme.size());
        const size_t pathAt = rest.find_first_of(L"/?#");
        const std::wstring authority = rest.substr(0, pathAt);
        std::wstring path = pathAt == std::wstring::npos ? L"" : rest.substr(pathAt);
        path = path.substr(0, path.find(L'#'));
        if (authority.empty() || path.empty() || path.front() != L'/') path = L"/" + path;
        std::wstring lowerScheme(scheme.substr(0, scheme.size() - 3));
        upstream = lowerScheme + L"://" + authority + path;
        // The page reads streams of its own host directly, from the player folder.
        if (lowerScheme == L"http" && (_wcsicmp(authority.c_str(), playerHost_.c_str()) == 0 ||
                                       _wcsicmp(authority.c_str(), (playerHost_ + L":80").c_str()) == 0))
            upstream.clear();
        break;
    }
    std::vector<Entry> dropped;
    unsigned channel;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dropped.swap(entries_);
        // Raised in the same locked step that empties the list, so a Fetch still running for the
        // old page either had its entry swapped out here or finds its number outdated.
        channel = ++channel_;
        scope_ = std::move(scope);
    }
    // Outside the lock: the relay may take up the detach at once.
    for (Entry& entry : dropped) entry.response->Detach();
    if (!upstream.empty()) Fetch(WireAddress(upstream), channel, 0);
}

// Gives null when there is no entry, and the caller then has to make the request itself. A request
// for a range gets null too, and leaves the entry in place.
std::shared_ptr<PlayerResponse> StreamPrefetch::Take(const std::wstring& upstream, const std::wstring& requestHeaders) {
    if (HasRange(requestHeaders)) return nullptr;
    // Entries are stored under their wire address, so the request's address must take the same
    // form before the two are compared.
    const std::wstring wire = WireAddress(upstream);
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.upstream == wire; });
    if (found == entries_.end()) return nullptr;
    // Ownership passes to the caller. Once the entry is gone, neither Drop nor the next Begin
    // detaches the answer, and a second request for the same address finds nothing.
    std::shared_ptr<PlayerResponse> response = std::move(found->response);
    entries_.erase(found);
    return response;
}

void StreamPrefetch::Fetch(const std::wstring& upstream, unsigned channel, int depth) {
    auto response = std::make_shared<PlayerResponse>();
    std::shared_ptr<StreamScope> scope;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The number was handed out when the page began; a mismatch means another page has begun
        // since.
        if (channel != channel_) return;
        // A playlist may lead to an address that is already being fetched; one entry per address
        // is enough. Check and insertion share one lock, so two threads cannot both add it.
        const bool fetching = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.upstream == upstream; });
        if (fetching) return;
        entries_.push_back({upstream, response});
        scope = scope_;
    }
    const std::weak_ptr<StreamPrefetch> self = weak_from_this();
    // The watcher is stored inside the response, so a strong pointer in it would keep the response
    // alive through itself. The timer holds weak pointers too, and so does not prolong the life of
    // either object.
    const std::weak_ptr<PlayerResponse> weak = response;
    // Depths 0 and 1 are watched for playlists to follow; an answer at depth 2 is fetched but not
    // looked into.
    if (depth < kMaxPlaylistDepth) {
        response->Watch([self, weak, channel, depth] {
            if (const auto prefetch = self.lock()) prefetch->OnNews(weak, channel, depth);
        });
    }
    // Not taken in time: dropped, and its connection closed.
    base::RunOnThreadPoolAfter(kPrefetchKeepMs, [self, weak] {
        const auto prefetch = self.lock();
        const auto dropped = weak.lock();
        if (prefetch && dropped) prefetch->Drop(dropped);
    });
    // Started last, with the entry listed and the watcher set, so that no news can come before
    // there is someone to hear it. The lock is already released.
    RelayFromStreamServer(response, upstream, L"", scope);
}

// Runs after each piece of news on the thread that brought it; until the answer has ended without
// failure PeekWhole returns false and nothing happens.
void StreamPrefetch::OnNews(const std::weak_ptr<PlayerResponse>& weak, unsigned channel, int depth) {
    const auto response = weak.lock();
    ResponseHead head;
    std::string body;
    if (!response || !response->PeekWhole(head, body)) return;
    // The response runs a copy of its watcher, so the watcher may clear itself from within its own
    // call.
    response->Watch(nullptr);  // once
    if (head.status != 200 || head.contentType != "application/vnd.apple.mpegurl") return;
    // The relay made every address in it a relay address on the player host.
    for (const std::string& address : FirstRequestsOf(body)) {
        // Routed in the same way as a request to the player host, which turns the relay address
        // back into the server's own.
        const PlayerRoute route = RoutePlayerRequest(L"http://" + playerHost_ + base::Utf8ToWide(address), playerHost_);
        // Keeps the channel number the playlist was fetched under, so a playlist that ends after a
        // change of channel starts nothing new.
        if (route.kind == PlayerRouteKind::Relay) Fetch(WireAddress(route.upstream), channel, depth + 1);
    }
}

// Looks for the response itself and not its address, since a later page may have a newer entry for
// the same address, which this timer must leave alone.
void StreamPrefetch::Drop(const std::shared_ptr<PlayerResponse>& response) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.response == response; });
        if (found == entries_.end()) return;  // taken by the engine, or dropped with its channel
        entries_.erase(found);
    }
    // Detached after the lock is released, as in Begin, because the detach may wake the relay at
    // once.
    response->Detach();
}

}  // namespace playback
