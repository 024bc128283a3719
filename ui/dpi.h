// Display scaling: the form is designed at 96 DPI and scaled to the DPI of the monitor its window
// is on, as a per-monitor DPI-aware program must do itself.
#pragma once
#include <windows.h>

namespace ui {

inline constexpr int kDesignDpi = 96;

// A length of the 96-DPI design at `dpi`, rounded to the nearest pixel with halves away from zero,
// as MulDiv rounds.
int ScaleForDpi(int value, int dpi);

// The DPI of the monitor a window is on (GetDpiForWindow where the system has it, else the
// system's DPI).
int WindowDpi(HWND window);

// The outer size of a window of this style whose client area is `designClient` (96-DPI pixels)
// scaled to `dpi`, with the frame the system gives a window at that DPI.
SIZE OuterSizeForDpi(SIZE designClient, DWORD style, DWORD exStyle, int dpi);
// The client size a window of this style has at 96 DPI when its outer size is `designOuter`.
SIZE DesignClientSize(SIZE designOuter, DWORD style, DWORD exStyle);

// The system's GUI font at 96 DPI (the stock object, not to be deleted: null `owned`); elsewhere the
// same design at `dpi`, created into `owned` for the caller to delete.
HFONT GuiFontForDpi(int dpi, HFONT& owned);

}  // namespace ui
