#include "player/player_page.h"

#include "base/text_encoding.h"

#include <cwchar>

namespace player {

std::wstring ChannelPageAddress(std::wstring_view listedAddress, std::string_view encodedOptions) {
    const bool secure = listedAddress.size() >= 8 && _wcsnicmp(listedAddress.data(), L"https://", 8) == 0;
    std::string prefix = secure ? PlayerPrefix : PlayerPrefixWithScheme;
    if (!encodedOptions.empty()) {
        const size_t streamKey = prefix.rfind("&a=");
        prefix.insert(streamKey, std::string("&") + OptionsKey + "=" + base::PercentEncoded(encodedOptions));
    }
    return base::AnsiToWide(prefix) + std::wstring(listedAddress) + base::AnsiToWide(PlayerSuffix);
}

}  // namespace player
