#include "playback/playback_handlers.h"

#include "playback/player_page.h"
#include "ui/browser_host.h"
#include "ui/controls.h"
#include "base/text_encoding.h"

namespace playback {

std::wstring ChannelPageAddress(std::wstring_view listedAddress) {
    const bool secure = listedAddress.size() >= 8 && _wcsnicmp(listedAddress.data(), L"https://", 8) == 0;
    return base::AnsiToWide(secure ? PlayerPrefix : PlayerPrefixWithScheme) + std::wstring(listedAddress) +
           base::AnsiToWide(PlayerSuffix);
}

// The cells are read as the list shows them: a row of a UTF-8 list keeps every character.
void OnChannelDoubleClicked(HWND list, HWND browser, HWND window) {
    const std::wstring address = ui::ListViewCellTextWide(list, ui::ListViewSelectedRow(list), 1);
    ui::BrowserNavigate(browser, ChannelPageAddress(address));
    const std::wstring label = ui::ListViewCellTextWide(list, ui::ListViewSelectedRow(list), 0);
    ui::SetCaption(window, CaptionPrefix + label);
}

void OnConfirmClicked(HWND edit, HWND browser) {
    // The typed text is UTF-16 already: it goes into the address without a detour through the
    // code page, which could not hold every character a user may type.
    const std::wstring typed = ui::WindowTextWide(edit);
    ui::BrowserNavigate(browser, base::AnsiToWide(PlayerPrefix) + typed + base::AnsiToWide(PlayerSuffix));
}

}  // namespace playback
