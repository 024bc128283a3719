// A list view that keeps no rows of its own (LVS_OWNERDATA): it asks a row source for the texts
// of the rows it draws or is asked for, so a million rows cost the list nothing.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <string_view>

namespace ui {

// What a virtual list shows: cell texts as bytes of the system code page, or of UTF-8 for rows
// that say so.
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual size_t RowCount() const = 0;
    virtual std::string_view CellText(size_t row, int column) const = 0;
    virtual bool RowIsUtf8(size_t) const { return false; }
};

// Tells the list how many rows there are now, keeping its scroll position and selection.
void VirtualListSetRowCount(HWND list, size_t count);

// Answers the list's requests (cell texts, type-ahead search); true when the notification was one.
bool VirtualListNotify(const RowSource& rows, NMHDR& header, LRESULT& result);

// The next row at or after `start` (wrapping to the top when asked) whose first cell begins with
// the text (partial) or is the text, ASCII letters in any case, double-byte characters exactly;
// -1 when there is none.
int FindRow(const RowSource& rows, std::string_view text, size_t start, bool wrap, bool partial);

}  // namespace ui
