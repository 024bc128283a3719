// The program's relay as the page server sees it: the one door into this folder. The page server
// tells it which page plays and hands it every request for a relay address; the relay (what was
// fetched ahead, the page's scope, the fetch, the rewrite) answers through a PageAnswer.
#pragma once
#include "base/channel_options.h"
#include "relay/page_answer.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/lock.h"

namespace relay {

class LiveStream;
class PlayedPage;
class StreamPrefetch;

class Relay {
public:
    // For the player page at `playerHost`, whose relay addresses lead here.
    explicit Relay(std::wstring playerHost);

    // The player page for `stream` (its "a=" address) was asked for: what the relay may reach is
    // decided for it now, and its stream is fetched while the page loads. Every request for the
    // page carries its channel's `options`; a page played later carries only its own.
    void PagePlayed(const std::wstring& stream, base::ChannelOptions options = {});
    // The user rests on a channel of the list whose page would play `stream` with `options`: it
    // is fetched ahead as for a page played, under its own scope, and the page asked for next
    // takes it if it is that channel's. One rested channel at a time: a new rest drops the last,
    // a page played drops one that is not its own, and it is dropped if no page takes it within
    // 10 s. Resting on the channel playing fetches nothing. A live byte stream is opened itself, as
    // its page would open it.
    void ChannelRested(const std::wstring& stream, base::ChannelOptions options = {});
    // The answer for the relay address of `upstream` (the stream server's address), with the
    // engine's extra request headers: what was fetched ahead from where it has got to, else a
    // fetch started now. Never blocks. A request for a piece of a live byte stream (`livePiece`,
    // -1 for its edge) is answered from the one fetch of that stream the relay keeps.
    std::shared_ptr<PageAnswer> Serve(const std::wstring& upstream, const std::wstring& requestHeaders,
                                      std::optional<long long> livePiece = std::nullopt);

private:
    std::shared_ptr<LiveStream> LiveStreamOf(const std::wstring& upstream);

    base::Lock liveLock_;
    std::map<std::wstring, std::shared_ptr<LiveStream>> live_;
    std::shared_ptr<PlayedPage> played_;
    // The played channel's and the rested channel's: a page that plays the rested channel takes
    // its fetches over by swapping the two.
    base::Lock prefetchLock_;
    std::shared_ptr<StreamPrefetch> prefetch_;
    std::shared_ptr<StreamPrefetch> rested_;
    std::wstring playedKey_;
    std::wstring restedKey_;
    // A rested channel that is a live byte stream: the stream opened.
    std::shared_ptr<LiveStream> restedLive_;
};

}  // namespace relay
