// The picture as a television: full screen, changing channel from the keyboard and the remote,
// and what the player page may ask of the program (window.external).
#pragma once
#include "ui/browser_external.h"
#include "ui/form.h"

#include <windows.h>

#include <cstddef>

namespace app {

// The picture over the whole monitor, or the window back as it was.
void ToggleFullScreen();
bool IsFullScreen();

// Plays the next (`step` 1) or previous (-1) row of the list, wrapping at the ends; selects it and
// names it in the caption exactly as a double-click does. No row selected: the first or the last.
void ZapChannel(int step);

// The form's keys: F11 anywhere toggles full screen, Esc leaves it, Page Down / Page Up in the
// picture zap. True when the key was taken.
bool OnFormKeyDown(ui::Form& form, const MSG& message);
// The remote's and media keyboards' channel keys, wherever the focus is.
bool OnAppCommand(ui::Form& form, int command);

// window.external of the player page:
//   FullScreen(on)        "1" enters, "0" leaves, nothing toggles; answers "1" or "0", the state after
//   IsFullScreen()        "1" or "0"
//   Zap(step)             step "1" or "-1"
//   LoadSetting(name)     a kept player setting, "" when there is none
//   SaveSetting(name, v)  answers "1" when kept
//   PlayingChannel()      "<row>.<label>" of the row playing (rows from 1), "" after a typed address
const ui::ExternalMethod* PageMethods(size_t& count);

}  // namespace app
