// The player page, its plug-in and the live files answered inside this process from the player
// folder beside the exe, so that the program plays with no player host on the network.
#pragma once
#include "base/owners.h"

#include <urlmon.h>

#include <memory>
#include <string>

namespace relay {
class Relay;
}

namespace player {

// The folder the program answers its player page from: "player" in the run directory.
std::wstring PlayerFolder();

// While it lives, the browser controls of this thread's process get the page, the plug-in and the
// live files of `host` from `folder`, and streams on other servers through the program's own relay
// at `host`/relay/ (a temporary namespace handler for http); every other address goes to the
// ordinary handler. Registers only when the folder holds the player page. Needs COM on the calling
// thread; create it before the first navigation.
class LocalPlayer {
public:
    LocalPlayer(std::wstring folder, std::wstring host);
    ~LocalPlayer();
    LocalPlayer(const LocalPlayer&) = delete;
    LocalPlayer& operator=(const LocalPlayer&) = delete;

    bool Registered() const { return static_cast<bool>(session_); }

    // The user rests on a channel whose player page would be `pageAddress`: its stream is
    // fetched ahead by the relay, for the page to take if it is asked for next.
    void Rest(const std::wstring& pageAddress) const;

private:
    std::shared_ptr<relay::Relay> relay_;
    base::ComPtr<IInternetSession> session_;
    base::ComPtr<IClassFactory> factory_;
};

}  // namespace player
