// A release archive unpacked where a user may put it: the program finds its catalogue there.
// Run by tests/package-test.sh, which names the unpacked folder and the archive's version.
#include "support/program_under_test.h"
#include "support/remote_window.h"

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
    EXPECT_EQ(program.CloseAndWait(), 0u);
}

}  // namespace
