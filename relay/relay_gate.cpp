/*
 * Queues relayed requests and starts them as the caps allow. Enter and Leave both change the
 * counts under the lock, collect what may start through TakeStartable, and call `start` after
 * releasing it, so a start may itself enter or leave. Each started request needs one Leave with
 * the same server string, or its slot stays taken.
 */
#include "relay/relay_gate.h"

namespace relay {

RelayGate& RelayGate::Instance() {
    static RelayGate gate;
    return gate;
}

void RelayGate::Enter(Waiting request) {
    std::deque<Waiting> starting;
    {
        std::lock_guard<base::Lock> lock(mutex_);
        waiting_.push_back(std::move(request));
        TakeStartable(starting);
    }
    for (Waiting& next : starting) next.start();
}

void RelayGate::Leave(const std::wstring& server) {
    std::deque<Waiting> starting;
    {
        std::lock_guard<base::Lock> lock(mutex_);
        if (inFlight_) --inFlight_;
        auto found = perServer_.find(server);
        // Servers with nothing in flight are removed, so the map does not grow with every server
        // visited.
        if (found != perServer_.end() && --found->second == 0) perServer_.erase(found);
        TakeStartable(starting);
    }
    for (Waiting& next : starting) next.start();
}

size_t RelayGate::InFlight() {
    std::lock_guard<base::Lock> lock(mutex_);
    return inFlight_;
}

void RelayGate::TakeStartable(std::deque<Waiting>& starting) {
    for (auto it = waiting_.begin(); it != waiting_.end() && inFlight_ < kMaxRelayed;) {
        // Runs with the lock held, so `givenUp` must not call the gate.
        if (it->givenUp()) {
            it = waiting_.erase(it);
            continue;
        }
        size_t& count = perServer_[it->server];
        // A full server is passed over, not waited for: a seventh request to it stays queued while
        // one behind it for another server starts.
        if (count >= kMaxRelayedPerServer) {
            ++it;
            continue;
        }
        ++count;
        ++inFlight_;
        starting.push_back(std::move(*it));
        it = waiting_.erase(it);
    }
    // What was given up behind the caps costs nothing while it waits.
    for (auto it = waiting_.begin(); it != waiting_.end();) it = it->givenUp() ? waiting_.erase(it) : std::next(it);
}

}  // namespace relay
