// Loading a category's channels into the channel list, on a worker thread per pick.
#pragma once
#include "base/file_io.h"

#include <windows.h>

namespace app {

// Starts a worker running LoadChannels for the category 组合框1 shows; returns at once.
void OnCategorySelected();
// The worker: reads the category's channel file beside the executable and fills the list.
DWORD WINAPI LoadChannels(void* unused);
// Appends one row per channel of the file's text (which ends at its first zero byte) to
// 超级列表框1; the number of rows, 0 on failure (with a message).
size_t FillChannelList(base::SequentialFile& file);

}  // namespace app
