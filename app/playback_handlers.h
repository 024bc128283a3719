// Playing a channel of the list (double-click) or a typed address (确认).
#pragma once
#include <windows.h>

#include <string>

namespace app {

// Plays the address of the list's selected row in the browser control and names the row's label
// in the window's caption.
void OnChannelDoubleClicked(HWND list, HWND browser, HWND window);
// The player page a row plays at (-1: none selected, the bare scheme).
std::wstring ChannelPageOfRow(HWND list, int row);
// Plays the edit box's text as typed; the caption stays.
void OnConfirmClicked(HWND edit, HWND browser);

}  // namespace app
