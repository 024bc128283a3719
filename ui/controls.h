// Operations on the standard controls. Texts of catalogue data are ANSI bytes of the system
// code page and are converted only here, where they reach a control.
#pragma once
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace ui {

void ComboResetContent(HWND combo);
// Reserves room for a number of items, so that long lists are added without repeated growth.
void ComboReserve(HWND combo, size_t items, size_t textBytes);
void ComboAddItem(HWND combo, std::string_view text);
void ComboSetCurrentSelection(HWND combo, int index);

// The window's whole text (for a drop-down list: the selected item's text).
std::string WindowTextAnsi(HWND window);
std::wstring WindowTextWide(HWND window);
void SetCaption(HWND window, const std::wstring& text);

struct ListColumn {
    const wchar_t* title;
    int width;
};
void ListViewAddColumns(HWND list, const ListColumn* columns, size_t count);

// One list row as it reaches the control: the text of column 0 and of column 1.
struct ListRow {
    std::wstring column0;
    std::wstring column1;
};
// Appends the rows to a list that keeps its own items, at the end and in order, with drawing
// suspended while they go in.
void ListViewAppendRows(HWND list, const std::vector<ListRow>& rows);
int ListViewRowCount(HWND list);
// The lowest selected row, or -1.
int ListViewSelectedRow(HWND list);
// Makes `row` the one selected and focused row (and the selection mark, where Shift+arrows start),
// scrolled into view.
void ListViewSelectRow(HWND list, int row);
// The whole text of a cell, however long; empty for a row that does not exist.
std::string ListViewCellText(HWND list, int row, int column);
// The same as the list shows it, every character kept (a row of a UTF-8 list may hold characters
// the system code page cannot).
std::wstring ListViewCellTextWide(HWND list, int row, int column);

// The task-modal message box of the catalogue, owned by no window.
void ShowMessage(const std::wstring& text, UINT style);

}  // namespace ui
