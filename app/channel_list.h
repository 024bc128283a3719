// The rows of 超级列表框1: kept by the program in one store, shown by the virtual list.
// GUI thread only.
#pragma once
#include "catalogue/channel_rows.h"
#include "ui/virtual_list.h"

#include <windows.h>

namespace app {

// The store the channel list shows.
const ui::RowSource& ChannelListRows();
// Appends rows at the end of the channel list, in their order. The list shows them at once or,
// when it was told of new rows moments ago, a little later.
void AppendChannelRows(HWND list, const catalogue::ChannelRows& rows);
// Shows every row the store holds now: at the end of a load.
void ShowAllChannelRows(HWND list);

}  // namespace app
