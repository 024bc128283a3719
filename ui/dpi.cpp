#include "ui/dpi.h"

#include <cmath>

namespace ui {
namespace {

// Functions of Windows 10 (1607 on), looked up so that the program still runs on Windows 7 and 8.
using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
using AdjustWindowRectExForDpiFunction = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

template <typename Function>
Function User32Function(const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

int SystemDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : kDesignDpi;
    if (screen) ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : kDesignDpi;
}

// The frame a window of this style has at `dpi`; where the system cannot say for another DPI than
// its own, the frame at the system's DPI scaled.
RECT FrameForDpi(DWORD style, DWORD exStyle, int dpi) {
    RECT frame{0, 0, 0, 0};
    static const auto adjust = User32Function<AdjustWindowRectExForDpiFunction>("AdjustWindowRectExForDpi");
    if (adjust && adjust(&frame, style, FALSE, exStyle, static_cast<UINT>(dpi))) return frame;
    frame = {0, 0, 0, 0};
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    const int system = SystemDpi();
    if (system != dpi) {
        const auto scale = [&](LONG value) { return static_cast<LONG>(std::lround(static_cast<double>(value) * dpi / system)); };
        frame = {scale(frame.left), scale(frame.top), scale(frame.right), scale(frame.bottom)};
    }
    return frame;
}

}  // namespace

int ScaleForDpi(int value, int dpi) {
    return static_cast<int>(std::lround(static_cast<double>(value) * dpi / kDesignDpi));
}

int WindowDpi(HWND window) {
    static const auto getDpi = User32Function<GetDpiForWindowFunction>("GetDpiForWindow");
    const int dpi = getDpi && window ? static_cast<int>(getDpi(window)) : 0;
    return dpi > 0 ? dpi : SystemDpi();
}

SIZE OuterSizeForDpi(SIZE designClient, DWORD style, DWORD exStyle, int dpi) {
    const RECT frame = FrameForDpi(style, exStyle, dpi);
    return {ScaleForDpi(designClient.cx, dpi) + frame.right - frame.left,
            ScaleForDpi(designClient.cy, dpi) + frame.bottom - frame.top};
}

SIZE DesignClientSize(SIZE designOuter, DWORD style, DWORD exStyle) {
    const RECT frame = FrameForDpi(style, exStyle, kDesignDpi);
    return {designOuter.cx - (frame.right - frame.left), designOuter.cy - (frame.bottom - frame.top)};
}

HFONT GuiFontForDpi(int dpi, HFONT& owned) {
    owned = nullptr;
    const auto stock = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    if (dpi == kDesignDpi) return stock;
    LOGFONTW design{};
    if (!GetObjectW(stock, sizeof(design), &design)) return stock;
    // The stock font is made for the system's DPI: its design height is that at 96.
    design.lfHeight = static_cast<LONG>(std::lround(static_cast<double>(design.lfHeight) * dpi / SystemDpi()));
    design.lfWidth = 0;
    owned = CreateFontIndirectW(&design);
    return owned ? owned : stock;
}

}  // namespace ui
