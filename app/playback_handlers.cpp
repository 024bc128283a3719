#include "app/playback_handlers.h"

#include "app/channel_list.h"
#include "player/player_page.h"
#include "ui/browser_host.h"
#include "ui/controls.h"
#include "base/text_encoding.h"
#include "base/user_settings.h"

namespace app {

namespace {

// What plays: set before the navigation, so that the page it starts asks about its own channel.
int playingRow = -1;
std::wstring playingLabel;

}  // namespace

// The cells are read as the list shows them: a row of a UTF-8 list keeps every character. The
// row's request options, which the list does not show, come from the rows themselves.
std::wstring ChannelPageOfRow(HWND list, int row) {
    const std::wstring address = ui::ListViewCellTextWide(list, row, 1);
    const std::string_view options = row >= 0 ? ChannelListRows().CellText(static_cast<size_t>(row), 2) : std::string_view();
    return player::ChannelPageAddress(address, options, base::UdpxySetting());
}

void PlayRow(HWND list, HWND browser, HWND window, int row) {
    ui::ListViewSelectRow(list, row);
    const std::wstring label = ui::ListViewCellTextWide(list, row, 0);
    playingRow = row;
    playingLabel = label;
    ui::BrowserNavigate(browser, ChannelPageOfRow(list, row));
    ui::SetCaption(window, player::CaptionPrefix + label);
}

void OnChannelDoubleClicked(HWND list, HWND browser, HWND window) {
    PlayRow(list, browser, window, ui::ListViewSelectedRow(list));
}

void OnConfirmClicked(HWND edit, HWND browser) {
    // The typed text is UTF-16 already: it goes into the address without a detour through the
    // code page, which could not hold every character a user may type.
    const std::wstring typed = ui::WindowTextWide(edit);
    playingRow = -1;
    playingLabel.clear();
    ui::BrowserNavigate(browser, player::TypedPageAddress(typed, base::UdpxySetting()));
}

int PlayingRow() { return playingRow; }

std::wstring PlayingChannelTitle() {
    return playingRow < 0 ? std::wstring() : std::to_wstring(playingRow + 1) + L"." + playingLabel;
}

}  // namespace app
