#include "app/playback_handlers.h"

#include "player/player_page.h"
#include "ui/browser_host.h"
#include "ui/controls.h"
#include "base/text_encoding.h"

namespace app {

// The cells are read as the list shows them: a row of a UTF-8 list keeps every character.
void OnChannelDoubleClicked(HWND list, HWND browser, HWND window) {
    const std::wstring address = ui::ListViewCellTextWide(list, ui::ListViewSelectedRow(list), 1);
    ui::BrowserNavigate(browser, player::ChannelPageAddress(address));
    const std::wstring label = ui::ListViewCellTextWide(list, ui::ListViewSelectedRow(list), 0);
    ui::SetCaption(window, player::CaptionPrefix + label);
}

void OnConfirmClicked(HWND edit, HWND browser) {
    // The typed text is UTF-16 already: it goes into the address without a detour through the
    // code page, which could not hold every character a user may type.
    const std::wstring typed = ui::WindowTextWide(edit);
    ui::BrowserNavigate(browser, base::AnsiToWide(player::PlayerPrefix) + typed + base::AnsiToWide(player::PlayerSuffix));
}

}  // namespace app
