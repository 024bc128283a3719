// Picks a category in a running program as a user would, and waits for its channels: what the
// run command does without a display, so that its screenshot shows the program's main job.
// Usage: pick_category.exe [INDEX]   (default 0). Prints the rows listed; exit 1 when none came.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cwchar>

namespace {

struct Children {
    HWND combo = nullptr, list = nullptr;
};

BOOL CALLBACK FindControls(HWND child, LPARAM data) {
    auto& found = *reinterpret_cast<Children*>(data);
    wchar_t name[64] = {};
    GetClassNameW(child, name, 64);
    if (!found.combo && _wcsicmp(name, L"ComboBox") == 0) found.combo = child;
    if (!found.list && _wcsicmp(name, WC_LISTVIEWW) == 0) found.list = child;
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const int index = argc > 1 ? _wtoi(argv[1]) : 0;
    HWND window = nullptr;
    for (int tries = 0; tries < 100 && !window; ++tries, Sleep(100)) window = FindWindowW(nullptr, L"Velmo在线直播");
    if (!window) {
        std::fprintf(stderr, "pick_category: the program's window was not found\n");
        return 1;
    }
    Children found;
    EnumChildWindows(window, &FindControls, reinterpret_cast<LPARAM>(&found));
    if (!found.combo || !found.list) {
        std::fprintf(stderr, "pick_category: the window has no category box or channel list\n");
        return 1;
    }
    // As a pick from the drop-down ends: the selection, then the notification the form acts on.
    SendMessageW(found.combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(found.combo), CBN_SELENDOK), reinterpret_cast<LPARAM>(found.combo));
    LRESULT rows = 0;
    for (int tries = 0; tries < 200 && rows == 0; ++tries, Sleep(100)) rows = SendMessageW(found.list, LVM_GETITEMCOUNT, 0, 0);
    std::printf("%ld\n", static_cast<long>(rows));
    return rows > 0 ? 0 : 1;
}
