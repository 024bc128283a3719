#include "relay/stream_prefetch.h"

#include "relay/relay_address.h"
#include "relay/playlist_start.h"
#include "relay/stream_relay.h"
#include "base/text_encoding.h"
#include "base/thread_pool.h"

#include <windows.h>

#include <algorithm>

namespace relay {
namespace {

// A playlist leads to a variant, the variant to its segment: never further.
constexpr int kMaxPlaylistDepth = 2;

}  // namespace

void StreamPrefetch::Begin(const std::wstring& stream, std::shared_ptr<const PageScope> scope, DWORD keepMs) {
    // The relay's address of the stream, as the page makes it: scheme, authority and the rest.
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
        std::lock_guard<base::Lock> lock(mutex_);
        dropped.swap(entries_);
        channel = ++channel_;
        scope_ = std::move(scope);
        keepMs_ = keepMs;
    }
    // Outside the lock: the relay may take up the detach at once.
    for (Entry& entry : dropped) entry.response->Detach();
    if (!upstream.empty()) Fetch(WireAddress(upstream), channel, 0);
}

std::shared_ptr<PageAnswer> StreamPrefetch::Take(const std::wstring& upstream, const std::wstring& requestHeaders) {
    if (!RangeLine(requestHeaders).empty()) return nullptr;
    const std::wstring wire = WireAddress(upstream);
    std::lock_guard<base::Lock> lock(mutex_);
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.upstream == wire; });
    if (found == entries_.end()) return nullptr;
    std::shared_ptr<PageAnswer> response = std::move(found->response);
    entries_.erase(found);
    return response;
}

void StreamPrefetch::Fetch(const std::wstring& upstream, unsigned channel, int depth) {
    auto response = std::make_shared<PageAnswer>();
    std::shared_ptr<const PageScope> scope;
    DWORD keepMs;
    {
        std::lock_guard<base::Lock> lock(mutex_);
        if (channel != channel_) return;
        keepMs = keepMs_;
        const bool fetching = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.upstream == upstream; });
        if (fetching) return;
        entries_.push_back({upstream, response});
        scope = scope_;
    }
    const std::weak_ptr<StreamPrefetch> self = weak_from_this();
    const std::weak_ptr<PageAnswer> weak = response;
    if (depth < kMaxPlaylistDepth) {
        response->Watch([self, weak, channel, depth] {
            if (const auto prefetch = self.lock()) prefetch->OnNews(weak, channel, depth);
        });
    }
    // Not taken in time: dropped, and its connection closed.
    base::RunOnThreadPoolAfter(keepMs, [self, weak] {
        const auto prefetch = self.lock();
        const auto dropped = weak.lock();
        if (prefetch && dropped) prefetch->Drop(dropped);
    });
    RelayFromStreamServer(response, upstream, L"", scope);
}

void StreamPrefetch::OnNews(const std::weak_ptr<PageAnswer>& weak, unsigned channel, int depth) {
    const auto response = weak.lock();
    const std::optional<ResponseHead> said = response ? response->Head() : std::nullopt;
    if (!said) return;
    // Only a playlist leads further: anything else (a segment) is not watched, or copied, again.
    if (said->status != 200 || said->contentType != "application/vnd.apple.mpegurl") return response->Watch(nullptr);
    ResponseHead head;
    std::string body;
    if (!response->PeekWhole(head, body)) return;
    response->Watch(nullptr);  // once
    // The relay made every address in it a relay address on the player host.
    for (const std::string& address : FirstRequestsOf(body)) {
        if (const auto upstream = UpstreamOfRelayAddress(base::Utf8ToWide(address))) Fetch(WireAddress(*upstream), channel, depth + 1);
    }
}

void StreamPrefetch::Drop(const std::shared_ptr<PageAnswer>& response) {
    {
        std::lock_guard<base::Lock> lock(mutex_);
        const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.response == response; });
        if (found == entries_.end()) return;  // taken by the engine, or dropped with its channel
        entries_.erase(found);
    }
    response->Detach();
}

}  // namespace relay
