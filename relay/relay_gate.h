// How many relayed requests are in flight at once, per stream server and in all, as browsers cap
// their connections: one dead server cannot hold every request, and zapping across dead servers
// cannot pile up sockets. Requests beyond the cap wait in order; one given up while it waits is
// dropped without ever starting.
#pragma once
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "base/lock.h"

namespace relay {

inline constexpr size_t kMaxRelayedPerServer = 6;
inline constexpr size_t kMaxRelayed = 16;

class RelayGate {
public:
    struct Waiting {
        std::wstring server;
        std::function<bool()> givenUp;  // asked before it starts
        std::function<void()> start;    // called outside the gate's lock
    };

    // The gate of the process's relay.
    static RelayGate& Instance();

    // Starts the request now if the caps allow, else when a request ends.
    void Enter(Waiting request);
    // A request that was started has ended (its last handle is closed).
    void Leave(const std::wstring& server);

    size_t InFlight();

private:
    // With mutex_ held: takes the requests that may start now, dropping those given up.
    void TakeStartable(std::deque<Waiting>& starting);

    base::Lock mutex_;
    std::deque<Waiting> waiting_;
    std::map<std::wstring, size_t> perServer_;
    size_t inFlight_ = 0;
};

}  // namespace relay
