// The security manager the program offers its browser control: the player page may read streams
// from any server, whether or not the server sends CORS headers; everything else is the default's.
#pragma once
#include "base/owners.h"

#include <urlmon.h>

#include <optional>
#include <string>
#include <string_view>

namespace player {

// The policy the program sets for a URL action on `url`, or nothing where the default manager
// decides: cross-domain reads for documents of the player host `host` alone.
std::optional<DWORD> PlayerUrlPolicy(DWORD action, std::wstring_view url, std::wstring_view host);

// A security manager for the program's browser control, whose document is the player page at `host`.
base::ComPtr<IInternetSecurityManager> CreatePlayerSecurityManager(std::wstring host);

}  // namespace player
