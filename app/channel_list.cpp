#include "app/channel_list.h"

namespace app {
namespace {

// How often the list learns its new row count while rows arrive. Telling it costs the list a
// recount of its scroll bars and a repaint, tens of milliseconds on a busy machine, whatever the
// number of new rows; appending to the store costs a fraction of a millisecond.
constexpr ULONGLONG kCountMilliseconds = 100;
constexpr UINT_PTR kCountTimerId = 0x7E1C;

class ChannelListStore : public ui::RowSource {
public:
    size_t RowCount() const override { return rows.Count(); }
    std::string_view CellText(size_t row, int column) const override { return rows.Cell(row, column); }
    bool RowIsUtf8(size_t row) const override { return rows.IsUtf8(row); }

    catalogue::ChannelRows rows;
    ULONGLONG countShownAt = 0;
};

ChannelListStore store;

void CALLBACK ShowCountLater(HWND list, UINT, UINT_PTR, DWORD) { ShowAllChannelRows(list); }

}  // namespace

const ui::RowSource& ChannelListRows() { return store; }

void AppendChannelRows(HWND list, const catalogue::ChannelRows& rows) {
    store.rows.Append(rows);
    const ULONGLONG since = GetTickCount64() - store.countShownAt;
    if (since >= kCountMilliseconds)
        ShowAllChannelRows(list);
    else
        SetTimer(list, kCountTimerId, static_cast<UINT>(kCountMilliseconds - since), &ShowCountLater);
}

void ShowAllChannelRows(HWND list) {
    KillTimer(list, kCountTimerId);
    store.countShownAt = GetTickCount64();
    if (static_cast<size_t>(ListView_GetItemCount(list)) != store.rows.Count())
        ui::VirtualListSetRowCount(list, store.rows.Count());
}

}  // namespace app
