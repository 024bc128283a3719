// Loading a category's channels into the channel list, on a worker thread per pick.
#pragma once
#include <windows.h>

#include <string_view>

namespace app {

// Starts a worker running LoadChannels for the category 组合框1 shows; returns at once.
void OnCategorySelected();
// The worker: maps the category's channel file beside the executable and fills the list.
DWORD WINAPI LoadChannels(void* unused);
// Appends one row per channel of the text (which ends at its first zero byte) to 超级列表框1;
// the number of rows, 0 on failure (with a message).
size_t FillChannelList(std::string_view channelText);

}  // namespace app
