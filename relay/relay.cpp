#include "relay/relay.h"

#include "relay/live_stream.h"
#include "relay/relay_targets.h"
#include "relay/stream_prefetch.h"
#include "relay/stream_relay.h"

namespace relay {

namespace {

// What makes two plays the same channel: its stream and its request options.
std::wstring ChannelKey(const std::wstring& stream, const base::ChannelOptions& options) {
    const std::string encoded = options.Encoded();  // ASCII only
    return stream + L"\n" + std::wstring(encoded.begin(), encoded.end());
}

}  // namespace

Relay::Relay(std::wstring playerHost)
    : played_(std::make_shared<PlayedPage>()),
      prefetch_(std::make_shared<StreamPrefetch>(playerHost)),
      rested_(std::make_shared<StreamPrefetch>(playerHost)) {}

void Relay::ChannelRested(const std::wstring& stream, base::ChannelOptions options) {
    const std::wstring key = ChannelKey(stream, options);
    std::shared_ptr<StreamPrefetch> rested;
    {
        std::lock_guard<base::Lock> guard(prefetchLock_);
        if (key == playedKey_) return;
        restedKey_ = key;
        rested = rested_;
    }
    PlayedPage page;
    page.Play(HostOfStreamAddress(stream), std::move(options));
    rested->Begin(stream, page.Scope(), kRestKeepMs);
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
    bool rested = false;
    {
        std::lock_guard<base::Lock> guard(prefetchLock_);
        rested = key == restedKey_;
        if (rested) std::swap(prefetch_, rested_);
        playedKey_ = key;
        restedKey_.clear();
        played = prefetch_;
        left = rested_;
    }
    // What the channel played before fetched ahead, or a rest this page does not take, is dropped.
    left->Begin(L"", nullptr);
    if (!rested) played->Begin(stream, played_->Scope());
}

std::shared_ptr<LiveStream> Relay::LiveStreamOf(const std::wstring& upstream) {
    std::lock_guard<base::Lock> guard(liveLock_);
    for (auto it = live_.begin(); it != live_.end();) it = it->second->Over() ? live_.erase(it) : std::next(it);
    std::shared_ptr<LiveStream>& stream = live_[upstream];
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
