#include "app/channel_rest.h"

#include "app/main_form.h"
#include "app/playback_handlers.h"
#include "ui/controls.h"

namespace app {
namespace {

constexpr UINT_PTR kRestTimerId = 0x5245;  // "RE"
void (*restHandler)(const std::wstring&) = nullptr;
int zappedRow = -1;

void CALLBACK OnRested(HWND window, UINT, UINT_PTR id, DWORD) {
    KillTimer(window, id);
    const HWND list = ControlWindow(超级列表框1);
    const int row = ui::ListViewSelectedRow(list);
    if (row < 0 || row == zappedRow || !restHandler) return;
    try {
        restHandler(ChannelPageOfRow(list, row));
    } catch (...) {  // out of memory: nothing fetched ahead, nothing else changes
    }
}

}  // namespace

void SetRestHandler(void (*handler)(const std::wstring&)) { restHandler = handler; }

void OnChannelRowChanged() {
    if (!restHandler) return;
    const int row = ui::ListViewSelectedRow(ControlWindow(超级列表框1));
    if (row != zappedRow) zappedRow = -1;
    // Setting the timer again restarts it: only a row that stays is fetched.
    SetTimer(MainWindow(), kRestTimerId, kRestMs, &OnRested);
}

void NoteZappedRow(int row) { zappedRow = row; }

}  // namespace app
