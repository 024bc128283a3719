#include "relay/relay.h"

#include "relay/live_stream.h"
#include "relay/relay_address.h"
#include "relay/relay_targets.h"
#include "relay/stream_prefetch.h"
#include "relay/stream_relay.h"
#include "base/text_encoding.h"

#include <optional>
#include <string_view>

namespace relay {

namespace {

// What makes two plays the same channel: its stream and its request options.
std::wstring ChannelKey(const std::wstring& stream, const base::ChannelOptions& options) {
    const std::string encoded = options.Encoded();  // ASCII only
    return stream + L"\n" + std::wstring(encoded.begin(), encoded.end());
}

bool EndsWithIgnoringAsciiCase(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && base::EqualsIgnoringAsciiCase(text.substr(text.size() - tail.size()), tail);
}

// The relay's address of a stream whose address names a live byte stream (MPEG-TS or FLV, and
// udpxy's groups), as its page will ask for its pieces; nothing for any other stream. The page
// tells such streams by the same marks.
std::optional<std::wstring> LiveByteStreamOf(const std::wstring& stream) {
    const std::optional<StreamAddressParts> parts = SplitStreamAddress(stream);
    if (!parts) return std::nullopt;
    const std::string path = base::WideToUtf8(parts->path);  // at least "/"
    // udpxy's /udp/G:P and /rtp/G:P
    const std::string_view folder = std::string_view(path).substr(0, path.rfind('/') + 1);
    bool live = folder.size() < path.size() &&
                (EndsWithIgnoringAsciiCase(folder, "/udp/") || EndsWithIgnoringAsciiCase(folder, "/rtp/"));
    for (std::string_view type : {".ts", ".mts", ".m2ts", ".trp", ".flv"}) live = live || EndsWithIgnoringAsciiCase(path, type);
    if (!live) return std::nullopt;
    return stream.substr(0, stream.find(L'#'));
}

}  // namespace

Relay::Relay(std::wstring playerHost)
    : played_(std::make_shared<PlayedPage>()),
      prefetch_(std::make_shared<StreamPrefetch>(playerHost)),
      rested_(std::make_shared<StreamPrefetch>(playerHost)) {}

void Relay::ChannelRested(const std::wstring& stream, base::ChannelOptions options) {
    const std::wstring key = ChannelKey(stream, options);
    std::shared_ptr<StreamPrefetch> rested;
    std::shared_ptr<LiveStream> restedLive;
    {
        std::lock_guard<base::Lock> guard(prefetchLock_);
        if (key == playedKey_) return;
        restedKey_ = key;
        rested = rested_;
        restedLive.swap(restedLive_);
    }
    // A new rest drops the last, whichever kind it was.
    if (restedLive) restedLive->Close();
    PlayedPage page;
    page.Play(HostOfStreamAddress(stream), std::move(options));
    const std::optional<std::wstring> live = LiveByteStreamOf(stream);
    if (!live) return rested->Begin(stream, page.Scope(), kRestKeepMs);
    rested->Begin(L"", nullptr);
    // The stream itself is opened: its pieces gather as they will for the page, and it closes
    // itself once no page has asked for it for as long as a rest is kept.
    std::shared_ptr<LiveStream> opened = LiveStream::Open(*live, page.Scope());
    {
        std::lock_guard<base::Lock> guard(prefetchLock_);
        if (restedKey_ == key && !restedLive_) restedLive_ = std::move(opened);
    }
    if (opened) opened->Close();  // another rest or a page came meanwhile
}

void Relay::PagePlayed(const std::wstring& stream, base::ChannelOptions options) {
    // A page played ends the live streams of the one before: it asks for none of them again.
    std::map<std::wstring, std::shared_ptr<LiveStream>> ended;
    {
        std::lock_guard<base::Lock> guard(liveLock_);
        ended.swap(live_);
    }
    for (auto& [address, stream] : ended) stream->Close();
    const std::wstring key = ChannelKey(stream, options);
    played_->Play(HostOfStreamAddress(stream), std::move(options));
    std::shared_ptr<StreamPrefetch> played, left;
    std::shared_ptr<LiveStream> restedLive;
    bool rested = false;
    {
        std::lock_guard<base::Lock> guard(prefetchLock_);
        rested = key == restedKey_;
        if (rested) std::swap(prefetch_, rested_);
        playedKey_ = key;
        restedKey_.clear();
        played = prefetch_;
        left = rested_;
        restedLive.swap(restedLive_);
    }
    const std::optional<std::wstring> live = LiveByteStreamOf(stream);
    // The rested live stream is this page's if the page is the rested channel's.
    if (restedLive && rested && live) {
        std::lock_guard<base::Lock> guard(liveLock_);
        live_[WireAddress(*live)] = std::move(restedLive);
    }
    if (restedLive) restedLive->Close();
    // What the channel played before fetched ahead, or a rest this page does not take, is dropped.
    left->Begin(L"", nullptr);
    // A live byte stream is read by its pieces alone: fetching its address ahead as a playlist
    // would hold a second connection to it (udpxy counts its clients).
    if (!rested) played->Begin(live ? L"" : stream, played_->Scope());
}

std::shared_ptr<LiveStream> Relay::LiveStreamOf(const std::wstring& upstream) {
    std::lock_guard<base::Lock> guard(liveLock_);
    for (auto it = live_.begin(); it != live_.end();) it = it->second->Over() ? live_.erase(it) : std::next(it);
    std::shared_ptr<LiveStream>& stream = live_[WireAddress(upstream)];
    if (!stream) stream = LiveStream::Open(upstream, played_->Scope());
    return stream;
}

std::shared_ptr<PageAnswer> Relay::Serve(const std::wstring& upstream, const std::wstring& requestHeaders,
                                         std::optional<long long> livePiece) {
    if (livePiece) {
        auto answer = std::make_shared<PageAnswer>();
        LiveStreamOf(upstream)->Serve(*livePiece, answer);
        return answer;
    }
    std::shared_ptr<StreamPrefetch> prefetch;
    {
        std::lock_guard<base::Lock> guard(prefetchLock_);
        prefetch = prefetch_;
    }
    if (std::shared_ptr<PageAnswer> fetchedAhead = prefetch->Take(upstream, requestHeaders)) return fetchedAhead;
    auto answer = std::make_shared<PageAnswer>();
    RelayFromStreamServer(answer, upstream, requestHeaders, played_->Scope());
    return answer;
}

}  // namespace relay
