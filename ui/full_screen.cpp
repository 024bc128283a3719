#include "ui/full_screen.h"

#include <commctrl.h>

namespace ui {
namespace {

constexpr UINT_PTR kFullScreenSubclassId = 2;

SIZE ClientSize(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    return {client.right, client.bottom};
}

RECT RectInParent(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    MapWindowPoints(HWND_DESKTOP, GetParent(window), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

}  // namespace

// The frame goes and the window takes the monitor's whole rectangle, over the taskbar; its place
// and state come back through the window placement, which also restores a maximised window.
void FullScreen::Enter(HWND window, HWND picture) {
    if (IsOn() || !IsWindow(window) || !IsChild(window, picture)) return;
    placement_ = {};
    placement_.length = sizeof(placement_);
    if (!GetWindowPlacement(window, &placement_)) return;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) return;
    if (!SetWindowSubclass(window, &FullScreen::WindowSubclass, kFullScreenSubclassId, reinterpret_cast<DWORD_PTR>(this)))
        return;
    window_ = window;
    picture_ = picture;
    const HWND focus = GetFocus();
    focus_ = focus && IsChild(window, focus) ? focus : nullptr;
    chain_.clear();
    hidden_.clear();
    for (HWND held = picture; held != window; held = GetParent(held)) {
        chain_.push_back({held, RectInParent(held)});
        for (HWND sibling = GetWindow(GetParent(held), GW_CHILD); sibling; sibling = GetWindow(sibling, GW_HWNDNEXT))
            if (sibling != held && IsWindowVisible(sibling)) hidden_.push_back(sibling);
    }
    // Hidden before the picture can have the focus: a hidden control keeps no focus a key could reach.
    for (HWND sibling : hidden_) ShowWindow(sibling, SW_HIDE);
    // A maximised window is restored first: Windows does not put a maximised window over the
    // taskbar, and its maximised state would hold it to the work area. The placement saved above
    // maximises it again on the way back.
    if (IsZoomed(window)) SendMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
    style_ = GetWindowLongPtrW(window, GWL_STYLE);
    SetWindowLongPtrW(window, GWL_STYLE, style_ & ~static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW));
    const RECT& area = monitor.rcMonitor;
    SetWindowPos(window, HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top,
                 SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    FillWindow();
    if (!focus_ || !(focus_ == picture || IsChild(picture, focus_))) SetFocus(picture);
}

void FullScreen::Leave() {
    if (!IsOn()) return;
    const HWND window = window_;
    window_ = nullptr;
    RemoveWindowSubclass(window, &FullScreen::WindowSubclass, kFullScreenSubclassId);
    SetWindowLongPtrW(window, GWL_STYLE, style_);
    // The controls' own places first: the window's size may come back unchanged, and then nothing
    // else would move them.
    for (const KeptPlace& kept : chain_)
        SetWindowPos(kept.window, nullptr, kept.rect.left, kept.rect.top, kept.rect.right - kept.rect.left,
                     kept.rect.bottom - kept.rect.top, SWP_NOZORDER | SWP_NOACTIVATE);
    for (HWND sibling : hidden_)
        if (IsWindow(sibling)) ShowWindow(sibling, SW_SHOWNA);
    // A window that was maximised gets its restored place back, then is maximised as a user
    // maximises it: the same rectangle as before, wherever the system puts maximised windows.
    const bool maximised = placement_.showCmd == SW_SHOWMAXIMIZED;
    if (maximised) placement_.showCmd = SW_SHOWNORMAL;
    SetWindowPlacement(window, &placement_);
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    if (maximised) SendMessageW(window, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    if (focus_ && IsWindow(focus_) && IsWindowVisible(focus_)) SetFocus(focus_);
    chain_.clear();
    hidden_.clear();
    picture_ = focus_ = nullptr;
}

// The outermost holder first: each fills its parent's client area, which is then known.
void FullScreen::FillWindow() const {
    for (auto kept = chain_.rbegin(); kept != chain_.rend(); ++kept) {
        const SIZE client = ClientSize(GetParent(kept->window));
        SetWindowPos(kept->window, HWND_TOP, 0, 0, client.cx, client.cy, SWP_NOACTIVATE);
    }
}

// Whatever lays the form out on a resize runs first; the picture then covers the window again.
LRESULT CALLBACK FullScreen::WindowSubclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                            DWORD_PTR self) {
    if (message == WM_NCDESTROY) RemoveWindowSubclass(window, &FullScreen::WindowSubclass, kFullScreenSubclassId);
    const LRESULT result = DefSubclassProc(window, message, wParam, lParam);
    if (message == WM_SIZE) reinterpret_cast<const FullScreen*>(self)->FillWindow();
    return result;
}

}  // namespace ui
