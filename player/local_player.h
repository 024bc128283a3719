// The player page, its plug-in and the live files answered inside this process from the player
// folder beside the exe, so that the program plays with no player host on the network.
#pragma once
#include "base/owners.h"

#include <urlmon.h>

#include <string>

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

private:
    base::ComPtr<IInternetSession> session_;
    base::ComPtr<IClassFactory> factory_;
};

}  // namespace player
