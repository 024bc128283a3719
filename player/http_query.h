// IWinInetHttpInfo::QueryInfo of the in-process player's answers, as HttpQueryInfoA answers for an
// http binding: the engine reads status and headers through it.
#pragma once
#include "relay/page_answer.h"

#include <optional>

namespace player {

// Answers one query about `head` (nothing while no answer has come). Success: S_OK, the value in
// `buffer` (a string with its terminator, `*size` its length without; or a number, `*size` its
// width) and `*index`, when given, moved to the next occurrence. Failure: an error HRESULT of the
// Win32 error HttpQueryInfo sets: ERROR_INTERNET_INCORRECT_HANDLE_STATE (no answer yet),
// ERROR_HTTP_HEADER_NOT_FOUND, ERROR_INSUFFICIENT_BUFFER (with `*size` the bytes needed),
// ERROR_HTTP_INVALID_QUERY_REQUEST (a modifier that cannot be answered); the buffer is then
// zeroed, so that a caller never reads what was in it before.
HRESULT AnswerHttpQuery(const std::optional<relay::ResponseHead>& head, DWORD option, void* buffer, DWORD* size, DWORD* index);

}  // namespace player
