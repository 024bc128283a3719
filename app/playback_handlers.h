// Playing a channel of the list (double-click) or a typed address (确认).
#pragma once
#include <windows.h>

#include <string>

namespace app {

// Plays the address of the list's selected row in the browser control and names the row's label
// in the window's caption.
void OnChannelDoubleClicked(HWND list, HWND browser, HWND window);
// Plays `row` as a double-click on it does, and leaves the selection and the focus on it, so that
// whatever steps from the row playing (the channel keys) starts where the user sees it.
void PlayRow(HWND list, HWND browser, HWND window, int row);
// The player page a row plays at (-1: none selected, the bare scheme).
std::wstring ChannelPageOfRow(HWND list, int row);
// Plays the edit box's text as typed; the caption stays.
void OnConfirmClicked(HWND edit, HWND browser);

// The row last played from the list, -1 after a typed address or before any; and what the page
// shows of it over the picture: "<row from 1>.<label>", empty when no row plays.
int PlayingRow();
std::wstring PlayingChannelTitle();

}  // namespace app
