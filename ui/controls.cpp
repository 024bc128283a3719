/*
 * Wraps window messages to combo boxes, list views and captions in plain calls. ANSI text is
 * widened on its way into a combo box and narrowed on its way out, while list rows, column titles
 * and captions arrive already wide. Nothing is kept between calls: the control holds the state, so
 * row checks ask it for its current count. The ANSI readers rest on the wide ones.
 */
#include "ui/controls.h"

#include "base/text_encoding.h"

#include <commctrl.h>

namespace ui {

void ComboResetContent(HWND combo) { SendMessageW(combo, CB_RESETCONTENT, 0, 0); }

void ComboReserve(HWND combo, size_t items, size_t textBytes) {
    // CB_INITSTORAGE wants bytes of UTF-16 text. An ANSI byte normally yields at most one wide
    // character, so 300 text bytes reserve 600.
    SendMessageW(combo, CB_INITSTORAGE, items, static_cast<LPARAM>(textBytes * sizeof(wchar_t)));
}

void ComboAddItem(HWND combo, std::string_view text) {
    const std::wstring wide = base::AnsiToWide(text);
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
}

void ComboSetCurrentSelection(HWND combo, int index) { SendMessageW(combo, CB_SETCURSEL, index, 0); }

std::wstring WindowTextWide(HWND window) {
    // One extra character for the terminator. The reported length may exceed the real one, so the
    // text is cut below to what was copied, and to empty on failure.
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    const int length = GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<size_t>(length > 0 ? length : 0));
    return text;
}

std::string WindowTextAnsi(HWND window) { return base::WideToAnsi(WindowTextWide(window)); }

void SetCaption(HWND window, const std::wstring& text) { SetWindowTextW(window, text.c_str()); }

void ListViewAddColumns(HWND list, const ListColumn* columns, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
        column.fmt = LVCFMT_LEFT;
        column.cx = columns[i].width;
        column.pszText = const_cast<wchar_t*>(columns[i].title);
        column.iSubItem = static_cast<int>(i);
        // The loop index is both position and subitem number, so the list should have no columns
        // beforehand.
        SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
    }
}

void ListViewAppendRows(HWND list, const std::vector<ListRow>& rows) {
    if (rows.empty()) return;
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);  // each insert would repaint the list otherwise
    for (const ListRow& row : rows) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = INT_MAX;  // past the end: appended
        item.pszText = const_cast<wchar_t*>(row.column0.c_str());
        const int index = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
        // Leaves the loop, not the function: drawing must be switched on again below. Rows already
        // inserted stay.
        if (index < 0) break;
        LVITEMW cell{};
        cell.iSubItem = 1;
        cell.pszText = const_cast<wchar_t*>(row.column1.c_str());
        SendMessageW(list, LVM_SETITEMTEXTW, index, reinterpret_cast<LPARAM>(&cell));
    }
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, FALSE);
}

int ListViewRowCount(HWND list) { return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); }

int ListViewSelectedRow(HWND list) {
    // Starting at -1 includes row 0 in the search.
    return static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void ListViewSelectRow(HWND list, int row) {
    // A row of -1 must not get through: LVM_SETITEMSTATE would apply the state to every item.
    if (row < 0 || row >= ListViewRowCount(list)) return;
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    SendMessageW(list, LVM_SETSELECTIONMARK, 0, row);
    SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
}

std::string ListViewCellText(HWND list, int row, int column) { return base::WideToAnsi(ListViewCellTextWide(list, row, column)); }

std::wstring ListViewCellTextWide(HWND list, int row, int column) {
    if (row < 0 || row >= ListViewRowCount(list)) return {};
    // The control truncates to the buffer it is given; grow until the text fits with room to spare.
    std::wstring buffer(512, L'\0');
    for (;;) {
        LVITEMW item{};
        item.iSubItem = column;
        item.pszText = buffer.data();
        item.cchTextMax = static_cast<int>(buffer.size());
        const auto length = static_cast<size_t>(SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item)));
        // A completely filled buffer may mean truncation. With 512 characters, a length of 510 is
        // accepted, but 511 retries with 2048.
        if (length + 1 < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(buffer.size() * 4);
    }
}

void ShowMessage(const std::wstring& text, UINT style) {
    // Without an owner, MB_TASKMODAL is what disables this thread's top-level windows until the
    // box closes.
    MessageBoxW(nullptr, text.c_str(), L"信息：", style | MB_TASKMODAL);
}

}  // namespace ui
