// One window of a form shown over the whole monitor, and the form put back exactly as it was.
#pragma once
#include <windows.h>

#include <vector>

namespace ui {

class FullScreen {
public:
    bool IsOn() const { return window_ != nullptr; }

    // Makes `picture`, a descendant of the top-level `window`, cover the monitor the window is on:
    // the window loses its frame and fills the monitor, the picture and the windows holding it fill
    // the window, and everything beside them is hidden. The focus goes into the picture.
    void Enter(HWND window, HWND picture);
    // Puts back the frame, the place and size (maximised or not), the controls and the focus.
    void Leave();
    void Toggle(HWND window, HWND picture) { IsOn() ? Leave() : Enter(window, picture); }

private:
    struct KeptPlace {
        HWND window;
        RECT rect;  // in its parent's client coordinates
    };

    static LRESULT CALLBACK WindowSubclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                           DWORD_PTR self);
    void FillWindow() const;

    HWND window_ = nullptr;
    HWND picture_ = nullptr;
    HWND focus_ = nullptr;
    WINDOWPLACEMENT placement_{};
    LONG_PTR style_ = 0;
    std::vector<KeptPlace> chain_;  // the picture first, then each window holding it below `window_`
    std::vector<HWND> hidden_;
};

}  // namespace ui
