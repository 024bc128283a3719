#include "relay/relay.h"

#include "relay/live_stream.h"
#include "relay/relay_targets.h"
#include "relay/stream_prefetch.h"
#include "relay/stream_relay.h"

namespace relay {

Relay::Relay(std::wstring playerHost)
    : played_(std::make_shared<PlayedPage>()), prefetch_(std::make_shared<StreamPrefetch>(std::move(playerHost))) {}

void Relay::PagePlayed(const std::wstring& stream, base::ChannelOptions options) {
    // A page played ends the live streams of the one before: it asks for none of them again.
    std::map<std::wstring, std::shared_ptr<LiveStream>> ended;
    {
        std::lock_guard<base::Lock> guard(liveLock_);
        ended.swap(live_);
    }
    for (auto& [address, stream] : ended) stream->Close();
    played_->Play(HostOfStreamAddress(stream), std::move(options));
    prefetch_->Begin(stream, played_->Scope());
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
    if (std::shared_ptr<PageAnswer> fetchedAhead = prefetch_->Take(upstream, requestHeaders)) return fetchedAhead;
    auto answer = std::make_shared<PageAnswer>();
    RelayFromStreamServer(answer, upstream, requestHeaders, played_->Scope());
    return answer;
}

}  // namespace relay
