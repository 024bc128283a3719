#include "player/player_page.h"

#include "base/text_encoding.h"

#include <cwchar>

namespace player {

std::wstring ChannelPageAddress(std::wstring_view listedAddress) {
    const bool secure = listedAddress.size() >= 8 && _wcsnicmp(listedAddress.data(), L"https://", 8) == 0;
    return base::AnsiToWide(secure ? PlayerPrefix : PlayerPrefixWithScheme) + std::wstring(listedAddress) +
           base::AnsiToWide(PlayerSuffix);
}

}  // namespace player
