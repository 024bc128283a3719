#include "ui/virtual_list.h"

#include "base/text_encoding.h"

#include <algorithm>
#include <climits>

namespace ui {
namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether text begins with prefix; the trail byte of a double-byte character is never folded.
bool StartsWithFolded(std::string_view text, std::string_view prefix) {
    if (prefix.size() > text.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (IsDBCSLeadByte(static_cast<BYTE>(prefix[i])) && i + 1 < prefix.size()) {
            if (text[i] != prefix[i] || text[i + 1] != prefix[i + 1]) return false;
            ++i;
        } else if (AsciiLower(text[i]) != AsciiLower(prefix[i])) {
            return false;
        }
    }
    return true;
}

// Copies a cell into the list's buffer, cut short to fit as the list's own items would be.
void FillText(std::string_view cell, bool utf8, LVITEMW& item) {
    if (!(item.mask & LVIF_TEXT) || !item.pszText || item.cchTextMax <= 0) return;
    const int size = static_cast<int>(std::min<size_t>(cell.size(), INT_MAX));
    const int room = item.cchTextMax - 1;
    int length = 0;
    if (size > 0 && room > 0) {
        length = MultiByteToWideChar(utf8 ? CP_UTF8 : CP_ACP, 0, cell.data(), size, item.pszText, room);
        if (length == 0) {  // does not fit: the part that does
            const std::wstring wide = utf8 ? base::Utf8ToWide(cell) : base::AnsiToWide(cell);
            length = static_cast<int>(std::min<size_t>(wide.size(), static_cast<size_t>(room)));
            std::copy_n(wide.data(), length, item.pszText);
        }
    }
    item.pszText[length] = L'\0';
}

}  // namespace

void VirtualListSetRowCount(HWND list, size_t count) {
    // Rows are only ever added at the end: the rows in view stay as they are, so only new rows
    // that come into view are repainted, and the view does not move.
    SendMessageW(list, LVM_SETITEMCOUNT, std::min<size_t>(count, INT_MAX), LVSICF_NOSCROLL | LVSICF_NOINVALIDATEALL);
}

int FindRow(const RowSource& rows, std::string_view text, size_t start, bool wrap, bool partial) {
    const size_t count = std::min<size_t>(rows.RowCount(), INT_MAX);
    start = std::min(start, count);
    const auto matches = [&](size_t row) {
        const std::string_view cell = rows.CellText(row, 0);
        return (partial || cell.size() == text.size()) && StartsWithFolded(cell, text);
    };
    for (size_t row = start; row < count; ++row)
        if (matches(row)) return static_cast<int>(row);
    if (wrap)
        for (size_t row = 0; row < start; ++row)
            if (matches(row)) return static_cast<int>(row);
    return -1;
}

bool VirtualListNotify(const RowSource& rows, NMHDR& header, LRESULT& result) {
    switch (header.code) {
        case LVN_GETDISPINFOW: {
            LVITEMW& item = reinterpret_cast<NMLVDISPINFOW&>(header).item;
            if (item.iItem >= 0) {
                const auto row = static_cast<size_t>(item.iItem);
                FillText(rows.CellText(row, item.iSubItem), rows.RowIsUtf8(row), item);
            }
            result = 0;
            return true;
        }
        case LVN_ODFINDITEMW: {
            auto& find = reinterpret_cast<NMLVFINDITEMW&>(header);
            result = -1;
            if ((find.lvfi.flags & (LVFI_STRING | LVFI_PARTIAL)) && find.lvfi.psz)
                result = FindRow(rows, base::WideToAnsi(find.lvfi.psz), static_cast<size_t>(std::max(find.iStart, 0)),
                                 (find.lvfi.flags & LVFI_WRAP) != 0, (find.lvfi.flags & LVFI_PARTIAL) != 0);
            return true;
        }
    }
    return false;
}

}  // namespace ui
