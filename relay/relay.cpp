#include "relay/relay.h"

#include "relay/relay_targets.h"
#include "relay/stream_prefetch.h"
#include "relay/stream_relay.h"

namespace relay {

Relay::Relay(std::wstring playerHost)
    : played_(std::make_shared<PlayedPage>()), prefetch_(std::make_shared<StreamPrefetch>(std::move(playerHost))) {}

void Relay::PagePlayed(const std::wstring& stream, base::ChannelOptions options) {
    played_->Play(HostOfStreamAddress(stream), std::move(options));
    prefetch_->Begin(stream, played_->Scope());
}

std::shared_ptr<PageAnswer> Relay::Serve(const std::wstring& upstream, const std::wstring& requestHeaders) {
    if (std::shared_ptr<PageAnswer> fetchedAhead = prefetch_->Take(upstream, requestHeaders)) return fetchedAhead;
    auto answer = std::make_shared<PageAnswer>();
    RelayFromStreamServer(answer, upstream, requestHeaders, played_->Scope());
    return answer;
}

}  // namespace relay
