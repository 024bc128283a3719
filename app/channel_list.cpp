#include "app/channel_list.h"

namespace app {
namespace {

class ChannelListStore : public ui::RowSource {
public:
    size_t RowCount() const override { return rows.Count(); }
    std::string_view CellText(size_t row, int column) const override { return rows.Cell(row, column); }

    catalogue::ChannelRows rows;
};

ChannelListStore store;

}  // namespace

const ui::RowSource& ChannelListRows() { return store; }

void AppendChannelRows(HWND list, const catalogue::ChannelRows& rows) {
    store.rows.Append(rows);
    ui::VirtualListSetRowCount(list, store.rows.Count());
}

}  // namespace app
