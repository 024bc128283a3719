// The protocol handler of the in-process player: answers the player host's page, plug-in, live
// files and relay addresses, and hands every other http request back to the system's own handler.
#pragma once
#include "base/owners.h"

#include <windows.h>
#include <objbase.h>

#include <memory>
#include <string>

namespace relay {
class Relay;
}

namespace player {

// A class factory of protocol objects that answer `host` from `folder`. The objects support COM
// aggregation (urlmon aggregates them into its binding object, which is what lets a request the
// handler passes on go to the ordinary http handler) and report HTTP information as an http
// binding does (IWinInetHttpInfo, IHttpNegotiate::OnResponse).
// `relay` answers its relay addresses (one of its own when null).
base::ComPtr<IClassFactory> CreatePlayerProtocolFactory(std::wstring folder, std::wstring host,
                                                       std::shared_ptr<relay::Relay> relay = nullptr);

}  // namespace player
