#include "playback/playback_handlers.h"

#include "playback/player_page.h"
#include "ui/browser_host.h"
#include "ui/controls.h"
#include "base/text_encoding.h"

namespace playback {

void OnChannelDoubleClicked(HWND list, HWND browser, HWND window) {
    const std::string address = ui::ListViewCellText(list, ui::ListViewSelectedRow(list), 1);
    ui::BrowserNavigate(browser, base::AnsiToWide(PlayerPageAddress(PlayerPrefixWithScheme, address)));
    const std::string label = ui::ListViewCellText(list, ui::ListViewSelectedRow(list), 0);
    ui::SetCaption(window, CaptionPrefix + base::AnsiToWide(label));
}

void OnConfirmClicked(HWND edit, HWND browser) {
    // The typed text is UTF-16 already: it goes into the address without a detour through the
    // code page, which could not hold every character a user may type.
    const std::wstring typed = ui::WindowTextWide(edit);
    ui::BrowserNavigate(browser, base::AnsiToWide(PlayerPrefix) + typed + base::AnsiToWide(PlayerSuffix));
}

}  // namespace playback
