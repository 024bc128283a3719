/*
 * Reads texts, positions, children and list contents from another program's windows, and supplies
 * the waiting loop that tests use. Messages that need an answer go through Ask, so a hung program
 * becomes a test failure instead of a blocked test. Standard messages can carry local pointers
 * because the system copies their data across; list view messages cannot, so RemoteItemBuffer
 * places their data inside the other process.
 */
#include "support/remote_window.h"

#include "base/owners.h"
#include "base/text_encoding.h"

#include <gtest/gtest.h>

#include <commctrl.h>

namespace testing_support {

LRESULT Ask(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT timeoutMs) {
    DWORD_PTR answer = 0;
    if (SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, timeoutMs, &answer)) {
        return static_cast<LRESULT>(answer);
    }
    // Read before anything else, since the calls that build the message below may overwrite it.
    const DWORD error = GetLastError();
    ADD_FAILURE() << "no answer within " << timeoutMs << " ms from the " << base::WideToAnsi(ClassName(window))
                  << " window " << window << " (control id " << GetDlgCtrlID(window) << ") to message 0x" << std::hex
                  << message << std::dec << (IsWindow(window) ? "" : ": the window is gone") << ", error " << error;
    // The recorded failure does not stop the test, so callers carry on with 0: a list that does
    // not answer looks empty.
    return 0;
}

std::wstring WindowText(HWND window) {
    // WM_GETTEXT, not GetWindowText: across processes the latter returns only the internal caption.
    const auto length = static_cast<size_t>(Ask(window, WM_GETTEXTLENGTH));
    // WM_GETTEXT counts the terminating null in the buffer size but not in its answer: a text of 5
    // characters needs 6, and the resize trims it back to 5.
    std::wstring text(length + 1, L'\0');
    text.resize(static_cast<size_t>(Ask(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
    return text;
}

std::wstring ClassName(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

RECT RectInParent(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    // Treats the rectangle as two points. With the parent's client area starting at (100, 50) on
    // screen, a left top of (110, 60) becomes (10, 10).
    MapWindowPoints(HWND_DESKTOP, GetParent(window), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

namespace {

struct ChildSearch {
    HWND parent;
    std::vector<HWND> children;
};

BOOL CALLBACK CollectDirectChild(HWND window, LPARAM data) {
    auto& search = *reinterpret_cast<ChildSearch*>(data);
    // EnumChildWindows reports descendants at every depth, so those whose immediate parent is
    // another window are dropped.
    if (GetAncestor(window, GA_PARENT) == search.parent) search.children.push_back(window);
    return TRUE;
}

}  // namespace

// One snapshot of the system's list rather than a walk from sibling to sibling: a walk skips windows
// when their order changes under it, as every layout pass of the program changes it.
std::vector<HWND> Children(HWND window) {
    ChildSearch search{window, {}};
    EnumChildWindows(window, &CollectDirectChild, reinterpret_cast<LPARAM>(&search));
    return search.children;
}

std::vector<std::wstring> ComboItems(HWND combo) {
    std::vector<std::wstring> items;
    const auto count = Ask(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        std::wstring text(static_cast<size_t>(Ask(combo, CB_GETLBTEXTLEN, i, 0)) + 1, L'\0');
        text.resize(static_cast<size_t>(Ask(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()))));
        items.push_back(text);
    }
    return items;
}

namespace {

// A buffer in the list's process for one LVITEMW and its text.
class RemoteItemBuffer {
public:
    explicit RemoteItemBuffer(HWND list) {
        DWORD process = 0;
        GetWindowThreadProcessId(list, &process);
        process_ = base::UniqueHandle(OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, process));
        // One block holds the LVITEMW followed by room for kChars characters. The structure is
        // laid out as in this process, so both processes must have the same pointer size.
        memory_ = VirtualAllocEx(process_.Get(), nullptr, sizeof(LVITEMW) + kChars * sizeof(wchar_t), MEM_COMMIT,
                                 PAGE_READWRITE);
    }
    // MEM_RELEASE requires a size of 0 and frees the whole block. This body runs before process_
    // is destroyed, so the handle is still open.
    ~RemoteItemBuffer() { VirtualFreeEx(process_.Get(), memory_, 0, MEM_RELEASE); }

    std::wstring Cell(HWND list, int row, int column) {
        LVITEMW item{};
        item.iSubItem = column;
        item.cchTextMax = kChars;
        // An address in the list's process, just past the structure: it is never dereferenced
        // here, only handed to the list and to ReadProcessMemory.
        item.pszText = reinterpret_cast<wchar_t*>(static_cast<char*>(memory_) + sizeof(LVITEMW));
        WriteProcessMemory(process_.Get(), memory_, &item, sizeof(item), nullptr);
        const auto length = static_cast<size_t>(Ask(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(memory_)));
        std::wstring text(length, L'\0');
        ReadProcessMemory(process_.Get(), item.pszText, text.data(), length * sizeof(wchar_t), nullptr);
        return text;
    }

private:
    static constexpr int kChars = 1 << 16;
    base::UniqueHandle process_;
    void* memory_ = nullptr;
};

}  // namespace

int ListRowCount(HWND list) { return static_cast<int>(Ask(list, LVM_GETITEMCOUNT, 0, 0)); }

std::wstring ListCell(HWND list, int row, int column) { return RemoteItemBuffer(list).Cell(list, row, column); }

std::vector<ListRowText> ListRows(HWND list) {
    // One remote buffer serves all rows, where ListCell allocates and frees one for each call.
    RemoteItemBuffer buffer(list);
    std::vector<ListRowText> rows;
    const int count = ListRowCount(list);
    for (int i = 0; i < count; ++i) rows.push_back({buffer.Cell(list, i, 0), buffer.Cell(list, i, 1)});
    return rows;
}

void Pump(DWORD milliseconds) {
    const DWORD start = GetTickCount();
    do {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        Sleep(5);
    } while (GetTickCount() - start < milliseconds);
}

POINT ListRowCentre(HWND list, int row) {
    const auto spacing = Ask(list, LVM_GETITEMSPACING, TRUE, 0);
    // The high word is the row height, with 16 standing in for zero. At height 20, row 3 gives y =
    // 60 + 10 = 70, which holds while the list is not scrolled.
    const int height = HIWORD(spacing) ? HIWORD(spacing) : 16;
    return {60, height * row + height / 2};
}

bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    while (!condition()) {
        // Checked only between tests of the condition, so a condition that itself blocks, as Ask
        // can, may overrun the limit.
        if (GetTickCount() - start > timeoutMs) return false;
        Pump(10);
    }
    return true;
}

}  // namespace testing_support
