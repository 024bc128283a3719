// A release archive unpacked where a user may put it: the program finds its catalogue there.
// Run by tests/package-test.sh, which names the unpacked folder and the archive's version.
#include "player/player_page.h"
#include "support/http_recorder.h"
#include "support/program_under_test.h"
#include "support/remote_window.h"

#include "base/text_encoding.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

std::wstring Environment(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    return value ? value : L"";
}

std::wstring FileVersion(const std::wstring& exe) {
    DWORD ignored = 0;
    std::vector<char> data(GetFileVersionInfoSizeW(exe.c_str(), &ignored));
    VS_FIXEDFILEINFO* info = nullptr;
    UINT size = 0;
    if (data.empty() || !GetFileVersionInfoW(exe.c_str(), 0, static_cast<DWORD>(data.size()), data.data()) ||
        !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &size))
        return L"";
    return std::to_wstring(HIWORD(info->dwFileVersionMS)) + L"." + std::to_wstring(LOWORD(info->dwFileVersionMS)) + L"." +
           std::to_wstring(HIWORD(info->dwFileVersionLS));
}

TEST(Package, UnpackedElsewhereFindsItsCategoriesAndChannels) {
    // Where the player host would be: with the archive's player folder nothing may reach it.
    HttpRecorder host;
    ASSERT_TRUE(host.Listening()) << "port 80 on loopback is taken";
    const std::wstring folder = Environment(L"VELMO_UNPACKED_DIR");
    ASSERT_FALSE(folder.empty()) << "VELMO_UNPACKED_DIR names the unpacked archive's folder";
    const std::wstring exe = folder + L"\\velmo.exe";
    EXPECT_EQ(FileVersion(exe), Environment(L"VELMO_ARCHIVE_VERSION")) << "version resource and archive name agree";

    wchar_t elsewhere[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, elsewhere);
    ASSERT_NE(_wcsicmp(elsewhere, (folder + L"\\").c_str()), 0);
    ProgramUnderTest program(exe, elsewhere);
    ASSERT_TRUE(program.Window());
    EXPECT_EQ(ComboItems(program.Control(app::组合框1)), (std::vector<std::wstring>{L"央视", L"卫视", L"Sport"}));

    program.PickCategory(0);
    const HWND list = program.Control(app::超级列表框1);
    ASSERT_TRUE(WaitUntil([&] { return ListRowCount(list) >= 1; }));
    EXPECT_EQ(ListCell(list, 0, 0), L"央视综合 (样例)");
    EXPECT_EQ(ListCell(list, 0, 1), L"127.0.0.1/live/sample/index.m3u8");

    // The sample channel and a typed address navigate to exactly the composed address, answered
    // by the program itself: no request reaches port 80.
    const HWND browser = program.Control(app::超文本浏览框1);
    const std::wstring prefix = L"http://127.0.0.1/ckplayer/ckplayer.swf?c=0&p=1&f=http://127.0.0.1/ckplayer/jym3u8.swf&a=";
    const std::wstring suffix = L"&s=4&c=0&p=1&b=0&wh=16:9&lv=1";
    program.Click(list, ListRowCentre(list, 0), true);
    EXPECT_TRUE(WaitUntil([&] { return WindowText(browser) == prefix + L"http://127.0.0.1/live/sample/index.m3u8" + suffix; }, 5000))
        << Ansi(WindowText(browser));
    EXPECT_EQ(WindowText(program.Window()), L"Velmo福利播放器| 正在播放：央视综合 (样例)");
    const std::wstring typed = L"http://127.0.0.1/live/sample/index.m3u8?typed=1";
    Ask(program.Control(app::编辑框2), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(typed.c_str()));
    program.Click(program.Control(app::按钮2), {20, 10});
    EXPECT_TRUE(WaitUntil([&] { return WindowText(browser) == prefix + typed + suffix; }, 5000)) << Ansi(WindowText(browser));
    EXPECT_FALSE(WaitUntil([&] { return !host.Requests().empty(); }, 3000))
        << "a request reached port 80: " << host.Requests().front().target;
    EXPECT_TRUE(program.Responsive());
    EXPECT_EQ(program.CloseAndWait(), 0u);
}

}  // namespace
