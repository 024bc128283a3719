/*
 * Turns keys, channel commands of remotes and calls from the player page into full-screen changes
 * and channel changes. All three routes end in ToggleFullScreen or ZapChannel, so they act alike
 * however they were started. ZapChannel works out a row and leaves selecting, navigating and the
 * caption to PlayRow. The page's methods also read and keep player settings; RunProgram registers
 * their table before the window is loaded.
 */
#include "app/picture_handlers.h"

#include "app/channel_rest.h"
#include "app/main_form.h"
#include "app/playback_handlers.h"
#include "ui/controls.h"
#include "ui/full_screen.h"
#include "base/user_settings.h"

#include <commctrl.h>

#include <optional>
#include <string>
#include <vector>

namespace app {
namespace {

ui::FullScreen fullScreen;

// The focus may sit in a window nested inside the browser control; IsChild accepts descendants at
// any depth.
bool IsInPicture(HWND window) {
    const HWND picture = ControlWindow(超文本浏览框1);
    return window == picture || IsChild(picture, window);
}

std::optional<std::wstring> FullScreenMethod(const std::vector<std::wstring>& arguments) {
    const std::wstring wanted = arguments.empty() ? std::wstring() : arguments[0];
    // With an argument it toggles only when the state differs: "1" while already on changes
    // nothing, "0" while on leaves. Any other non-empty text counts as "0".
    if (wanted.empty() || (wanted == L"1") != IsFullScreen()) ToggleFullScreen();
    return std::wstring(IsFullScreen() ? L"1" : L"0");
}

std::optional<std::wstring> IsFullScreenMethod(const std::vector<std::wstring>&) {
    return std::wstring(IsFullScreen() ? L"1" : L"0");
}

std::optional<std::wstring> ZapMethod(const std::vector<std::wstring>& arguments) {
    if (!arguments.empty() && (arguments[0] == L"1" || arguments[0] == L"-1")) ZapChannel(arguments[0] == L"1" ? 1 : -1);
    return std::nullopt;
}

std::optional<std::wstring> LoadSettingMethod(const std::vector<std::wstring>& arguments) {
    return arguments.empty() ? std::wstring() : base::PlayerSetting(arguments[0]);
}

std::optional<std::wstring> SaveSettingMethod(const std::vector<std::wstring>& arguments) {
    // With fewer than two arguments nothing is stored and the answer is "0".
    const bool kept = arguments.size() >= 2 && base::KeepPlayerSetting(arguments[0], arguments[1]);
    return std::wstring(kept ? L"1" : L"0");
}

std::optional<std::wstring> PlayingChannelMethod(const std::vector<std::wstring>&) { return PlayingChannelTitle(); }

const ui::ExternalMethod kPageMethods[] = {
    {L"PlayingChannel", &PlayingChannelMethod},
    {L"FullScreen", &FullScreenMethod},
    {L"IsFullScreen", &IsFullScreenMethod},
    {L"Zap", &ZapMethod},
    {L"LoadSetting", &LoadSettingMethod},
    {L"SaveSetting", &SaveSettingMethod},
};

// GetKeyState sets the high bit of its signed 16-bit result while the key is down, which makes it
// negative.
bool IsKeyDown(int key) { return GetKeyState(key) < 0; }

}  // namespace

void ToggleFullScreen() { fullScreen.Toggle(MainWindow(), ControlWindow(超文本浏览框1)); }

bool IsFullScreen() { return fullScreen.IsOn(); }

void ZapChannel(int step) {
    const HWND list = ControlWindow(超级列表框1);
    const int count = ui::ListViewRowCount(list);
    if (count <= 0) return;
    // From the row playing, which is the one selected unless the user has since moved the
    // selection without playing; after a typed address, from the selection.
    const int playing = PlayingRow();
    const int current = playing >= 0 && playing < count ? playing : ui::ListViewSelectedRow(list);
    // The remainder of a negative number is negative in C++, hence the added count: with 5 rows,
    // row 0 and step -1 give -1, then 4, the last row.
    const int next = current < 0 ? (step > 0 ? 0 : count - 1) : ((current + step) % count + count) % count;
    // Noted before PlayRow moves the selection: OnChannelRowChanged drops a note that does not
    // match the selected row, and OnRested skips the fetch for one that does.
    NoteZappedRow(next);
    PlayRow(list, ControlWindow(超文本浏览框1), MainWindow(), next);
}

bool OnFormKeyDown(ui::Form&, const MSG& message) {
    const auto key = static_cast<UINT>(message.wParam);
    if (IsKeyDown(VK_CONTROL) || IsKeyDown(VK_MENU) || IsKeyDown(VK_SHIFT)) return false;
    // Bit 30 is set when the key was already down. Without this test, holding F11 would flip the
    // window back and forth; repeats are still reported as taken.
    const bool repeated = (message.lParam & (1 << 30)) != 0;
    if (key == VK_F11) {
        if (!repeated) ToggleFullScreen();
        return true;
    }
    if (key == VK_ESCAPE && IsFullScreen()) {
        if (!repeated) ToggleFullScreen();
        return true;
    }
    // In the list these keep their meaning there: a page of rows.
    if ((key == VK_NEXT || key == VK_PRIOR) && IsInPicture(message.hwnd)) {
        // Repeats are not filtered here, so holding the key keeps stepping through the channels.
        ZapChannel(key == VK_NEXT ? 1 : -1);
        return true;
    }
    return false;
}

bool OnAppCommand(ui::Form&, int command) {
    if (command != APPCOMMAND_MEDIA_CHANNEL_DOWN && command != APPCOMMAND_MEDIA_CHANNEL_UP) return false;
    // Channel down moves down the list, as Page Down does.
    ZapChannel(command == APPCOMMAND_MEDIA_CHANNEL_DOWN ? 1 : -1);
    return true;
}

const ui::ExternalMethod* PageMethods(size_t& count) {
    count = sizeof(kPageMethods) / sizeof(kPageMethods[0]);
    return kPageMethods;
}

}  // namespace app
