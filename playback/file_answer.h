// Answers from the player folder: files read on the request's own thread, shared with whatever
// writes them (a segmenter rewriting a live playlist), and "not found" for what is not there.
#pragma once
#include "playback/player_response.h"

#include <string>

namespace playback {

// The player page as the program answers it: the page asks the program's relay for streams on
// other servers from the first request, as the program relays them itself.
inline constexpr char kRelayWhenNeeded[] = "<meta name=\"velmo-relay\" content=\"when-needed\">";
inline constexpr char kRelayFirst[] = "<meta name=\"velmo-relay\" content=\"first\">";

// Answers with the file `file` (relative to `folder`) sent as `type`: 200 with its bytes, 404 when
// it is missing or a folder, a failed request when it is there but cannot be read.
void AnswerFromFile(PlayerResponse& response, const std::wstring& folder, const std::wstring& file, const wchar_t* type);

// 404 with a short text.
void AnswerNotFound(PlayerResponse& response);

}  // namespace playback
