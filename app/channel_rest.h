// Resting on a row: once a row of the list has stayed selected for a moment (mouse or keyboard,
// the list focused or not), its channel is fetched ahead, so that it plays at once if it is played
// next. Rows passed over faster fetch nothing; a row a key zap selected is not a rest.
#pragma once
#include <windows.h>

#include <string>

namespace app {

inline constexpr UINT kRestMs = 300;

// Who fetches a rested channel ahead, given its player page address; none by default (no
// in-process player: the pages come from a player host).
void SetRestHandler(void (*handler)(const std::wstring& pageAddress));

// The list's current row changed: the rest starts again from now.
void OnChannelRowChanged();
// A key zap selected this row: it is played, not rested on.
void NoteZappedRow(int row);

}  // namespace app
