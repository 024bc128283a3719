// The picture as a television, driven with real keys: full screen over the monitor and the window
// put back exactly as it was; channels changed from the picture and by the remote's channel keys.
#include "support/http_recorder.h"
#include "support/program_under_test.h"
#include "support/remote_window.h"
#include "base/text_encoding.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <memory>

using namespace testing_support;

namespace {

const std::string kPrefix = "/ckplayer/ckplayer.swf?c=0&p=1&f=http://127.0.0.1/ckplayer/jym3u8.swf";
const std::string kSuffix = "&s=4&c=0&p=1&b=0&wh=16:9&lv=1";

// The page a row of the list plays at: prefix, stream, suffix.
std::string RowPage(const std::string& stream) { return kPrefix + "&a=" + stream + kSuffix; }

RECT MonitorOf(HWND window) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    return monitor.rcMonitor;
}

RECT ScreenRect(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
}

bool operator==(const RECT& a, const RECT& b) { return EqualRect(&a, &b) != FALSE; }

std::string Describe(const RECT& r) {
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + ")";
}

HWND FocusOf(HWND window) {
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info);
    return info.hwndFocus;
}

class PictureTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Listening()) << "port 80 on loopback is taken";
        directory.Write(L"Velmo.dll", "Live\r\n");
        directory.Write(L"Live.dll", "<c src=\"http://127.0.0.1/live/one.m3u8\" label=\"One\" />\r\n"
                                     "<c src=\"http://127.0.0.1/live/two.m3u8\" label=\"\xD1\xEB\xCA\xD3 2\" />\r\n"  // 央视 2 in GBK
                                     "<c src=\"http://127.0.0.1/live/three.m3u8\" label=\"Three\" />\r\n");
        program = std::make_unique<ProgramUnderTest>(directory);
        ASSERT_TRUE(program->Window());
        list = program->Control(app::超级列表框1);
        browser = program->Control(app::超文本浏览框1);
        program->PickCategory(0);
        ASSERT_TRUE(WaitUntil([&] { return ListRowCount(list) == 3; }));
    }

    std::string NextTarget() { return server.WaitForTarget(seen++); }

    HttpRecorder server;
    RunDirectory directory;
    std::unique_ptr<ProgramUnderTest> program;
    HWND list = nullptr;
    HWND browser = nullptr;
    size_t seen = 0;
};

// F11 anywhere, Esc or F11 back; from a window at its place and from a maximised one.
TEST_F(PictureTest, FullScreenCoversTheMonitorAndPutsTheWindowBackAsItWas) {
    const HWND window = program->Window();
    for (const bool maximised : {false, true}) {
        SCOPED_TRACE(maximised ? "maximised" : "at its place");
        if (maximised) {
            Ask(window, WM_SYSCOMMAND, SC_MAXIMIZE);
            ASSERT_TRUE(WaitUntil([&] { return IsZoomed(window) != FALSE; }));
        }
        program->Click(list, ListRowCentre(list, 1));
        ASSERT_EQ(FocusOf(window), list);
        const RECT before = ScreenRect(window);
        const RECT pictureBefore = ScreenRect(browser);
        for (const WORD leave : {VK_ESCAPE, VK_F11}) {
            program->TypeKey(VK_F11);
            const RECT monitor = MonitorOf(window);
            ASSERT_TRUE(WaitUntil([&] { return ScreenRect(window) == monitor; }, 5000))
                << Describe(ScreenRect(window)) << " on the monitor " << Describe(monitor);
            ASSERT_TRUE(program->Responsive()) << "the key handled to its end";
            EXPECT_EQ(GetWindowLongPtrW(window, GWL_STYLE) & WS_CAPTION, 0);
            EXPECT_TRUE(ScreenRect(browser) == monitor) << Describe(ScreenRect(browser));
            EXPECT_FALSE(IsWindowVisible(list));
            EXPECT_FALSE(IsWindowVisible(program->Control(app::编辑框2)));
            const HWND focus = FocusOf(window);
            EXPECT_TRUE(focus == browser || IsChild(browser, focus)) << "the focus is in the picture";

            program->TypeKey(leave);
            ASSERT_TRUE(WaitUntil([&] { return ScreenRect(window) == before; }, 5000))
                << Describe(ScreenRect(window)) << " instead of " << Describe(before);
            ASSERT_TRUE(program->Responsive());
            EXPECT_EQ(IsZoomed(window) != FALSE, maximised);
            EXPECT_NE(GetWindowLongPtrW(window, GWL_STYLE) & WS_CAPTION, 0);
            EXPECT_TRUE(ScreenRect(browser) == pictureBefore) << Describe(ScreenRect(browser));
            EXPECT_TRUE(IsWindowVisible(list));
            EXPECT_EQ(FocusOf(window), list) << "the focus is back where it was";
        }
        // Esc out of full screen does nothing.
        program->TypeKey(VK_ESCAPE);
        EXPECT_TRUE(ScreenRect(window) == before);
    }
    EXPECT_EQ(program->CloseAndWait(), 0u);
}

// Page Down / Page Up in the picture and the remote's channel keys anywhere play the next or
// previous row, wrapping, select it and name it in the caption; in the list they page the list.
TEST_F(PictureTest, ChannelKeysPlayTheNextAndPreviousRows) {
    program->Click(list, ListRowCentre(list, 0), true);
    EXPECT_EQ(NextTarget(), RowPage("http://127.0.0.1/live/one.m3u8"));

    // Into the picture with Tab, as a keyboard user goes there.
    const auto inPicture = [&] { const HWND focus = FocusOf(program->Window()); return focus == browser || IsChild(browser, focus); };
    for (int tabs = 0; tabs < 8 && !inPicture(); ++tabs) program->TypeKey(VK_TAB);
    ASSERT_TRUE(inPicture());
    const struct {
        WORD key;
        int row;
        std::string page;
        std::wstring caption;
    } zaps[] = {
        {VK_NEXT, 1, RowPage("http://127.0.0.1/live/two.m3u8"), L"央视 2"},
        {VK_NEXT, 2, RowPage("http://127.0.0.1/live/three.m3u8"), L"Three"},
        {VK_NEXT, 0, RowPage("http://127.0.0.1/live/one.m3u8"), L"One"},
        {VK_PRIOR, 2, RowPage("http://127.0.0.1/live/three.m3u8"), L"Three"},
    };
    for (const auto& zap : zaps) {
        SCOPED_TRACE(zap.row);
        program->TypeKey(zap.key);
        EXPECT_EQ(NextTarget(), zap.page);
        ASSERT_TRUE(program->Responsive());
        EXPECT_EQ(Ask(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), zap.row);
        EXPECT_EQ(WindowText(program->Window()), L"Velmo福利播放器| 正在播放：" + zap.caption);
    }

    // The remote's keys, sent up from whichever control has the focus (here the category box).
    const HWND combo = program->Control(app::组合框1);
    const auto remote = [&](int command) {
        Ask(combo, WM_APPCOMMAND, reinterpret_cast<WPARAM>(combo), MAKELPARAM(0, command | FAPPCOMMAND_KEY));
    };
    remote(APPCOMMAND_MEDIA_CHANNEL_DOWN);
    EXPECT_EQ(NextTarget(), RowPage("http://127.0.0.1/live/one.m3u8"));
    remote(APPCOMMAND_MEDIA_CHANNEL_UP);
    EXPECT_EQ(NextTarget(), RowPage("http://127.0.0.1/live/three.m3u8"));
    EXPECT_EQ(WindowText(program->Window()), L"Velmo福利播放器| 正在播放：Three");

    // In the list Page Down is the list's: it moves the selection and plays nothing.
    program->Click(list, ListRowCentre(list, 0));
    program->TypeKey(VK_NEXT);
    Pump(500);
    EXPECT_EQ(server.Targets().size(), seen) << "Page Down in the list played something";
    EXPECT_EQ(Ask(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 2);
    EXPECT_EQ(program->CloseAndWait(), 0u);
}

// After zapping in full screen and leaving it, the remote's keys step from the row that plays and
// is selected, not from the row first double-clicked; every way of playing leaves the selection
// and the list's focus on the row playing.
TEST_F(PictureTest, ChannelKeysStepFromTheRowPlayingAfterFullScreen) {
    const auto focusedRow = [&] { return static_cast<int>(Ask(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED)); };
    const auto selectedRow = [&] { return static_cast<int>(Ask(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED)); };
    program->Click(list, ListRowCentre(list, 0), true);
    EXPECT_EQ(NextTarget(), RowPage("http://127.0.0.1/live/one.m3u8"));
    program->TypeKey(VK_F11);
    ASSERT_TRUE(WaitUntil([&] { return ScreenRect(program->Window()) == MonitorOf(program->Window()); }, 5000));
    const struct {
        WORD key;
        int row;
        const char* stream;
    } zaps[] = {
        {VK_NEXT, 1, "http://127.0.0.1/live/two.m3u8"},
        {VK_NEXT, 2, "http://127.0.0.1/live/three.m3u8"},
        {VK_NEXT, 0, "http://127.0.0.1/live/one.m3u8"},
        {VK_PRIOR, 2, "http://127.0.0.1/live/three.m3u8"},
    };
    for (const auto& zap : zaps) {
        SCOPED_TRACE(zap.row);
        program->TypeKey(zap.key);
        EXPECT_EQ(NextTarget(), RowPage(zap.stream));
        ASSERT_TRUE(program->Responsive());
        EXPECT_EQ(selectedRow(), zap.row);
        EXPECT_EQ(focusedRow(), zap.row);
    }
    program->TypeKey(VK_ESCAPE);
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(list) != FALSE; }, 5000));
    ASSERT_TRUE(program->Responsive());
    EXPECT_EQ(selectedRow(), 2);
    EXPECT_EQ(focusedRow(), 2);

    const HWND combo = program->Control(app::组合框1);
    const auto remote = [&](int command) {
        Ask(combo, WM_APPCOMMAND, reinterpret_cast<WPARAM>(combo), MAKELPARAM(0, command | FAPPCOMMAND_KEY));
    };
    remote(APPCOMMAND_MEDIA_CHANNEL_DOWN);
    EXPECT_EQ(NextTarget(), RowPage("http://127.0.0.1/live/one.m3u8")) << "the row after 三, wrapping";
    EXPECT_EQ(WindowText(program->Window()), L"Velmo福利播放器| 正在播放：One");
    EXPECT_EQ(selectedRow(), 0);
    EXPECT_EQ(focusedRow(), 0);

    // The arrow keys in the list now start from the row playing as well.
    program->Click(list, ListRowCentre(list, 0));
    program->TypeKey(VK_DOWN);
    ASSERT_TRUE(program->Responsive());
    EXPECT_EQ(selectedRow(), 1);
    // The selection moved without playing: the keys still step from the row playing.
    remote(APPCOMMAND_MEDIA_CHANNEL_UP);
    EXPECT_EQ(NextTarget(), RowPage("http://127.0.0.1/live/three.m3u8"));
    EXPECT_EQ(selectedRow(), 2);
    EXPECT_EQ(program->CloseAndWait(), 0u);
}

}  // namespace
