// What the program fetches ahead for the channel being played: the moment the engine asks for the
// player page, the stream's address is known (the page's "a="), so its playlist, and then what the
// plug-in will start on, are fetched through the relay while the page and the plug-in load. The
// engine's own requests for them then take what is in flight or already in: one upstream fetch.
#pragma once
#include "base/lock.h"
#include "relay/page_answer.h"
#include "relay/relay_targets.h"

#include <memory>
#include <string>
#include <vector>

namespace relay {

// How long what was fetched ahead waits for the engine's request before it is dropped: for the
// page asked for, and for a channel the user rests on in the list (its page not asked for yet).
inline constexpr DWORD kPrefetchKeepMs = 8000;
inline constexpr DWORD kRestKeepMs = 10000;

class StreamPrefetch : public std::enable_shared_from_this<StreamPrefetch> {
public:
    explicit StreamPrefetch(std::wstring playerHost) : playerHost_(std::move(playerHost)) {}

    // The player page for `stream` (the page's "a=") was asked for: what was fetched ahead for the
    // channel before is dropped (its connections closed), and this stream's playlist is fetched
    // when it lives on another server (the page then reads it through the relay).
    // An empty stream only drops. What is fetched waits `keepMs` for the engine.
    void Begin(const std::wstring& stream, std::shared_ptr<const PageScope> scope, DWORD keepMs = kPrefetchKeepMs);
    // The answer fetched ahead for the relay's `upstream`, handed over once; nothing when there is
    // none (or the request asks for a range).
    std::shared_ptr<PageAnswer> Take(const std::wstring& upstream, const std::wstring& requestHeaders);

private:
    struct Entry {
        std::wstring upstream;  // as it goes on the wire
        std::shared_ptr<PageAnswer> response;
    };

    // Starts fetching `upstream` ahead; `depth` counts the playlists that led to it.
    void Fetch(const std::wstring& upstream, unsigned channel, int depth);
    // An answer fetched ahead came in whole: when it is a playlist, what the plug-in asks next.
    void OnNews(const std::weak_ptr<PageAnswer>& weak, unsigned channel, int depth);
    void Drop(const std::shared_ptr<PageAnswer>& response);

    const std::wstring playerHost_;
    base::Lock mutex_;
    std::vector<Entry> entries_;
    unsigned channel_ = 0;
    std::shared_ptr<const PageScope> scope_;
    DWORD keepMs_ = kPrefetchKeepMs;
};

}  // namespace relay
