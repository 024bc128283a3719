// The program on a display of any DPI: every visible control at its design place and size scaled
// to the display, inside the client area, and a DPI change at run time that re-scales and comes
// back to the same pixels. Run in the ordinary test prefix (96 DPI: nothing moves) and in a copy of
// it at 144 DPI (tests/run-at-dpi.sh).
#include "app/main_form.h"
#include "support/program_under_test.h"
#include "support/remote_window.h"
#include "ui/dpi.h"
#include "base/owners.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <vector>

using namespace testing_support;

namespace {

constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW, kExStyle = WS_EX_CONTROLPARENT;

int DisplayDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi;
}

SIZE DesignClient() {
    const ui::FormDescription& form = app::MainFormDescription();
    return ui::DesignClientSize({form.outerWidth, form.outerHeight}, kStyle, kExStyle);
}

// Every visible control within two pixels of its design place and size at `dpi` (the layout
// truncates), inside the client area; the combo box's height is its font's.
void ExpectScaled(const ProgramUnderTest& program, int dpi) {
    RECT client{};
    GetClientRect(program.Window(), &client);
    EXPECT_NEAR(client.right, ui::ScaleForDpi(DesignClient().cx, dpi), 1);
    EXPECT_NEAR(client.bottom, ui::ScaleForDpi(DesignClient().cy, dpi), 1);
    const ui::FormDescription& form = app::MainFormDescription();
    for (size_t i = 0; i < form.controlCount; ++i) {
        const ui::ControlDescription& design = form.controls[i];
        if (!(design.flags & ui::kVisible)) continue;
        SCOPED_TRACE(testing::Message() << "control " << i << " at " << dpi << " DPI");
        const HWND control = program.Control(static_cast<app::FormControl>(i));
        ASSERT_TRUE(IsWindowVisible(control));
        const RECT place = RectInParent(control);
        EXPECT_NEAR(place.left, ui::ScaleForDpi(design.left, dpi), 2);
        EXPECT_NEAR(place.top, ui::ScaleForDpi(design.top, dpi), 2);
        EXPECT_NEAR(place.right - place.left, ui::ScaleForDpi(design.width, dpi), 2);
        if (design.kind != ui::ControlKind::ComboBox) {
            EXPECT_NEAR(place.bottom - place.top, ui::ScaleForDpi(design.height, dpi), 2);
        }
        // Inside the client area (the group boxes' frames begin a little above it by design).
        RECT onWindow{};
        GetWindowRect(control, &onWindow);
        MapWindowPoints(nullptr, program.Window(), reinterpret_cast<POINT*>(&onWindow), 2);
        EXPECT_GE(onWindow.left, 0);
        EXPECT_LE(onWindow.right, client.right);
        EXPECT_LE(onWindow.bottom, client.bottom);
    }
}

// WM_DPICHANGED as the system sends it, its suggested rectangle in the program's own memory.
void SendDpiChanged(HWND window, int dpi, const RECT& suggested) {
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    base::UniqueHandle process(OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, processId));
    void* remote = VirtualAllocEx(process.Get(), nullptr, sizeof(RECT), MEM_COMMIT, PAGE_READWRITE);
    ASSERT_NE(remote, nullptr);
    WriteProcessMemory(process.Get(), remote, &suggested, sizeof(suggested), nullptr);
    Ask(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(remote));
    VirtualFreeEx(process.Get(), remote, 0, MEM_RELEASE);
}

class Display : public testing::Test {
protected:
    void SetUp() override {
        directory.Write(L"Velmo.dll", "Live\r\n");
        program = std::make_unique<ProgramUnderTest>(directory);
        ASSERT_TRUE(program->Window());
    }
    RunDirectory directory;
    std::unique_ptr<ProgramUnderTest> program;
};

TEST_F(Display, EveryVisibleControlScalesWithTheDisplayAndStaysInside) {
    const int dpi = DisplayDpi();
    RecordProperty("dpi", dpi);
    ExpectScaled(*program, dpi);
    // The label's text fits it in the font of the display's DPI ("资源分类" was cut at 144 DPI).
    HFONT owned = nullptr;
    const HFONT font = ui::GuiFontForDpi(dpi, owned);
    HDC dc = GetDC(nullptr);
    const HGDIOBJ previous = SelectObject(dc, font);
    SIZE text{};
    GetTextExtentPoint32W(dc, L"资源分类", 4, &text);
    SelectObject(dc, previous);
    ReleaseDC(nullptr, dc);
    if (owned) DeleteObject(owned);
    const RECT label = RectInParent(program->Control(app::标签1));
    EXPECT_LE(text.cx, label.right - label.left);
    // The size limits scale: the window cannot be made smaller than the design's limits at this DPI.
    SetWindowPos(program->Window(), nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT outer{};
    GetWindowRect(program->Window(), &outer);
    EXPECT_EQ(outer.right - outer.left, ui::ScaleForDpi(800, dpi));
    EXPECT_EQ(outer.bottom - outer.top, ui::ScaleForDpi(444, dpi));
    EXPECT_EQ(program->CloseAndWait(), 0u);
}

// Under Wine a window's frame keeps the system's DPI whatever the message says, so the places in
// between are checked for what the program itself does: the suggested rectangle taken, the label
// column and the controls' places at the new scale relative to the client area it got.
TEST_F(Display, ADpiChangeRescalesAndComesBackToTheSamePixels) {
    const int dpi = DisplayDpi();
    const int other = dpi == 96 ? 144 : 96;
    const HWND window = program->Window();
    const HWND list = program->Control(app::超级列表框1);
    RECT original{};
    GetWindowRect(window, &original);
    const ui::FormDescription& form = app::MainFormDescription();
    std::vector<RECT> before;
    for (size_t i = 0; i < form.controlCount; ++i) before.push_back(RectInParent(program->Control(static_cast<app::FormControl>(i))));
    EXPECT_EQ(Ask(list, LVM_GETCOLUMNWIDTH, 0), ui::ScaleForDpi(280, dpi));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        const SIZE outer = ui::OuterSizeForDpi(DesignClient(), kStyle, kExStyle, other);
        const RECT suggested{original.left, original.top, original.left + outer.cx, original.top + outer.cy};
        SendDpiChanged(window, other, suggested);
        RECT now{};
        GetWindowRect(window, &now);
        EXPECT_TRUE(EqualRect(&now, &suggested)) << "the suggested rectangle is taken";
        EXPECT_EQ(Ask(list, LVM_GETCOLUMNWIDTH, 0), ui::ScaleForDpi(280, other));
        RECT client{};
        GetClientRect(window, &client);
        const RECT button = RectInParent(program->Control(app::按钮2));
        EXPECT_NEAR(button.right, client.right * (664.0 + 112) / DesignClient().cx, 2) << "placed in proportion";
        EXPECT_LE(button.bottom, client.bottom);
        SendDpiChanged(window, dpi, original);
        GetWindowRect(window, &now);
        EXPECT_TRUE(EqualRect(&now, &original));
        EXPECT_EQ(Ask(list, LVM_GETCOLUMNWIDTH, 0), ui::ScaleForDpi(280, dpi));
        for (size_t i = 0; i < form.controlCount; ++i) {
            const RECT place = RectInParent(program->Control(static_cast<app::FormControl>(i)));
            EXPECT_TRUE(EqualRect(&place, &before[i])) << "control " << i << " moved: " << place.left << "," << place.top
                                                       << " " << place.right << "," << place.bottom;
        }
    }
    EXPECT_TRUE(program->Responsive());
    EXPECT_EQ(program->CloseAndWait(), 0u);
}

}  // namespace
