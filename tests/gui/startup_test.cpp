// velmo.exe started in a run directory of our own and inspected from outside.
#include "catalogue/categories.h"
#include "support/layout_arithmetic.h"
#include "support/program_under_test.h"
#include "support/remote_window.h"
#include "base/text_encoding.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testing_support;
using namespace std::string_literals;

namespace {

// Starts the program in a run directory of its own and compares the windows it shows, read from
// outside the process, with tables of what they should be. The index file is written before the
// program starts, because its categories are expected in the drop-down list without any input. The
// form test runs every control through one table and takes the expected places from the layout's
// own arithmetic. The other tests vary the index file or walk the focus with Tab. No state passes
// between tests, and every run must end with exit code 0.
struct ExpectedControl {
    app::FormControl control;
    const wchar_t* className;
    // A function rather than a handle: the row names its parent, and the loop looks the window up
    // in the running program.
    HWND (*parent)(const ProgramUnderTest&);
    // A bottom of 0 means the height is not compared.
    RECT place;  // left, top, right, bottom in the parent's client area
    const wchar_t* text;
    bool visible;
    bool tabStop;
};

HWND MainWindowOf(const ProgramUnderTest& program) { return program.Window(); }
// The group boxes are real parents, so the places of the controls inside them count from the
// group's client area and not from the main window's.
HWND PlayGroupOf(const ProgramUnderTest& program) { return program.Control(app::分组框2); }
HWND HomeGroupOf(const ProgramUnderTest& program) { return program.Control(app::分组框1); }

// Where one layout pass puts a window stored at `stored` when its parent's client size is unchanged.
RECT AfterFirstLayout(RECT stored, HWND parent, bool fixedHeight) {
    // A client rectangle starts at 0, 0, so right and bottom are the width and height.
    RECT client{};
    GetClientRect(parent, &client);
    const double W = client.right, H = client.bottom;
    // Scaling from a size to the same size is not an identity here, because the result is
    // truncated: a stored left of 664 comes out as 663. Expected places must therefore go through
    // this arithmetic too.
    const auto scale = [](double size, double value) { return ScaledLikeTheLayout(size, value, size); };
    RECT placed;
    placed.left = scale(W, stored.left);
    placed.top = scale(H, stored.top);
    // The width is scaled by itself and added to the left edge already truncated. Scaling the
    // stored right edge directly could differ by a pixel.
    placed.right = placed.left + scale(W, stored.right - stored.left);
    placed.bottom = fixedHeight ? 0 : placed.top + scale(H, stored.bottom - stored.top);
    return placed;
}

// Converts the items to ANSI so that they compare byte for byte with the index text the tests
// write.
std::vector<std::string> AnsiItems(HWND combo) {
    std::vector<std::string> items;
    for (const auto& item : ComboItems(combo)) items.push_back(Ansi(item));
    return items;
}

TEST(Startup, MainWindowAndEveryControlMatchTheForm) {
    RunDirectory directory;
    // One line with ---- and one without: the items must be A and B, with the part from ---- on
    // dropped.
    directory.Write(L"Velmo.dll", "A----1\r\nB\r\n");
    ProgramUnderTest program(directory);
    const HWND window = program.Window();
    ASSERT_TRUE(window);

    EXPECT_EQ(WindowText(window), L"Velmo在线直播");
    RECT outer{};
    GetWindowRect(window, &outer);
    EXPECT_EQ(outer.right - outer.left, 804);
    EXPECT_EQ(outer.bottom - outer.top, 490);
    // Centred on the whole primary screen, not on the area the taskbar leaves free. On a screen
    // 1024 wide the left edge is (1024 - 804) / 2 = 110.
    EXPECT_EQ(outer.left, (GetSystemMetrics(SM_CXSCREEN) - 804) / 2);
    EXPECT_EQ(outer.top, (GetSystemMetrics(SM_CYSCREEN) - 490) / 2);
    const auto style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
    // Compared with the whole value and not just with zero, because WS_CAPTION is two bits and
    // half of it would pass a nonzero test.
    for (DWORD bit : {WS_CAPTION, WS_THICKFRAME, WS_SYSMENU, WS_MINIMIZEBOX, WS_MAXIMIZEBOX, WS_VISIBLE})
        EXPECT_EQ(style & bit, bit) << std::hex << bit;
    EXPECT_FALSE(IsIconic(window));
    EXPECT_FALSE(IsZoomed(window));

    // 按钮2 must stay the first row: the wait below reads its place as expected[0].
    const ExpectedControl expected[] = {
        {app::按钮2, L"Button", MainWindowOf, {664, 424, 776, 456}, L"确认", true, true},
        {app::编辑框2, L"Edit", MainWindowOf, {8, 418, 648, 458}, L"这里是播放m3u8格式的地址", true, true},
        {app::分组框2, L"Button", MainWindowOf, {323, -3, 780, 405}, L"播放区域", true, false},
        {app::超文本浏览框1, L"VelmoBrowserHost", PlayGroupOf, {3, 17, 453, 407}, L"", true, true},
        {app::分组框1, L"Button", MainWindowOf, {9, -3, 319, 405}, L"首页", true, false},
        {app::标签1, L"Static", HomeGroupOf, {7, 217, 63, 233}, L"资源分类", true, false},
        {app::超级列表框1, L"SysListView32", HomeGroupOf, {3, 16, 307, 216}, L"", true, true},
        // A tab stop, so that a category can be picked from the keyboard.
        {app::组合框1, L"ComboBox", HomeGroupOf, {7, 238, 303, 0}, L"", true, true},
        {app::透明标签1, L"Static", HomeGroupOf, {142, 222, 206, 246}, L"?\\?", false, false},
        {app::按钮1, L"Button", HomeGroupOf, {214, 222, 302, 246}, L"跳转", false, true},
        {app::调节器1, L"msctls_updown32", HomeGroupOf, {86, 222, 134, 246}, L"", false, false},
        {app::编辑框1, L"Edit", HomeGroupOf, {7, 222, 79, 246}, L"", false, true},
    };
    // Mapping the window on the display resizes it once more, and that first layout pass moves
    // 按钮2 from 664 to 663: wait for it so that every place below is read after it.
    const HWND button = program.Control(app::按钮2);
    EXPECT_TRUE(WaitUntil([&] { return RectInParent(button).left == AfterFirstLayout(expected[0].place, window, false).left; }, 3000));
    for (const auto& e : expected) {
        SCOPED_TRACE(testing::Message() << "control " << e.control);
        const HWND control = program.Control(e.control);
        ASSERT_TRUE(control);
        // Window class names ignore case, so this comparison does too.
        EXPECT_EQ(_wcsicmp(ClassName(control).c_str(), e.className), 0) << ClassName(control).c_str();
        EXPECT_EQ(GetParent(control), e.parent(program));
        // Showing the window sizes it once, so the layout has placed every control already: the
        // stored place scaled from and to the same client area, truncated (222 of 408 gives 221).
        const RECT place = RectInParent(control);
        // The combo box stores a bottom of 0, which would give a height of 0 - 238, so its height
        // is left out of the scaling.
        const RECT expectedPlace = AfterFirstLayout(e.place, GetParent(control), e.control == app::组合框1);
        EXPECT_EQ(place.left, expectedPlace.left);
        EXPECT_EQ(place.top, expectedPlace.top);
        EXPECT_EQ(place.right, expectedPlace.right);
        if (e.place.bottom) {
            EXPECT_EQ(place.bottom, expectedPlace.bottom);
        }
        if (e.control != app::组合框1) {
            EXPECT_EQ(WindowText(control), e.text);
        }
        // IsWindowVisible also needs every parent to be visible, so a control in a hidden group
        // box would fail here.
        EXPECT_EQ(IsWindowVisible(control) != FALSE, e.visible);
        EXPECT_EQ((GetWindowLongW(control, GWL_STYLE) & WS_TABSTOP) != 0, e.tabStop);
        EXPECT_TRUE(IsWindowEnabled(control));
    }

    const HWND combo = program.Control(app::组合框1);
    // The kind of combo box is a value in the low two bits: an editable drop-down is 2 and the
    // pick-only one is 3, so both bits must be compared.
    EXPECT_EQ(GetWindowLongW(combo, GWL_STYLE) & 3, CBS_DROPDOWNLIST) << "a pick-only drop-down list";
    EXPECT_EQ(GetWindowLongW(combo, GWL_STYLE) & CBS_SORT, 0) << "items stay in the index's order";
    EXPECT_EQ(Ask(combo, CB_GETCURSEL, 0, 0), CB_ERR);
    EXPECT_EQ(AnsiItems(combo), (std::vector<std::string>{"A", "B"}));

    const HWND list = program.Control(app::超级列表框1);
    const auto listStyle = static_cast<DWORD>(GetWindowLongW(list, GWL_STYLE));
    // The view is a value under a mask, not a flag: LVS_LIST is 3 and contains the bit of
    // LVS_REPORT, which is 1.
    EXPECT_EQ(listStyle & LVS_TYPEMASK, static_cast<DWORD>(LVS_REPORT));
    EXPECT_TRUE(listStyle & LVS_NOCOLUMNHEADER);
    EXPECT_TRUE(listStyle & LVS_SINGLESEL);
    EXPECT_TRUE(Ask(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_FULLROWSELECT);
    EXPECT_EQ(Ask(list, LVM_GETCOLUMNWIDTH, 0, 0), 280);
    // The second column holds the channel's address. At width 0 it is out of sight, but its cells
    // can still be read.
    EXPECT_EQ(Ask(list, LVM_GETCOLUMNWIDTH, 1, 0), 0);
    EXPECT_EQ(ListRowCount(list), 0);
    // Without this style Enter could not start a new line in the address box.
    EXPECT_TRUE(GetWindowLongW(program.Control(app::编辑框2), GWL_STYLE) & ES_MULTILINE);

    EXPECT_EQ(program.CloseAndWait(), 0u);
}

struct CategoryCase {
    const char* what;
    std::string index;  // nullopt-like: "<missing>" writes no file
    std::vector<std::string> items;
};

TEST(Startup, CategoryIndexGivesTheItemsOfItsRules) {
    const std::string yangshi = "\xD1\xEB\xCA\xD3", tiyu = "\xCC\xE5\xD3\xFD";
    // Texts with zero bytes need the s suffix, or the string would stop at the first zero and the
    // case would lose what follows. Literals are split before A because a hex escape takes in
    // every hex digit after it.
    const CategoryCase cases[] = {
        {"no index file", "<missing>", {}},
        {"empty file", "", {}},
        {"two lines, final CR LF", "News----http://a\r\nSport\r\n", {"News", "Sport"}},
        {"two lines, no final CR LF", "News----http://a\r\nSport", {"News", "Sport"}},
        {"leading ---- gives an empty item", "A\r\n----x\r\nB", {"A", "", "B"}},
        {"several ----", "A----B----C\r\n", {"A"}},
        {"LF alone breaks no line", "A\nB----x\nC", {"A\nB"}},
        {"zero byte ends the text", "A\r\nBC\0D\r\nE"s, {"A", "BC"}},
        {"GBK names and spaces kept", " " + yangshi + " ----x\r\n" + tiyu + "\r\n", {" " + yangshi + " ", tiyu}},
        {"empty lines are skipped", "\r\nA\r\n\r\nB\r\n\r\n", {"A", "B"}},
        {"UTF-8 mark stays in the first name", "\xEF\xBB\xBF" "A\r\nB", {"\xEF\xBB\xBF" "A", "B"}},
        {"UTF-16 ends at its first zero byte", "\xFF\xFE" "A\0\r\0\n\0B\0"s, {"\xFF\xFE" "A"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunDirectory directory;
        // No file and an empty file are separate cases, and both must give an empty list.
        if (c.index != "<missing>") directory.Write(L"Velmo.dll", c.index);
        ProgramUnderTest program(directory);
        ASSERT_TRUE(program.Window());
        const HWND combo = program.Control(app::组合框1);
        EXPECT_EQ(AnsiItems(combo), c.items);
        // Nothing is selected at the start, even when there are items.
        EXPECT_EQ(Ask(combo, CB_GETCURSEL, 0, 0), CB_ERR);
        EXPECT_EQ(program.CloseAndWait(), 0u);
    }
}

TEST(Startup, LargeAndHostileIndexFilesStillGiveAResponsiveWindow) {
    std::string thousands;
    for (int i = 0; i < 5000; ++i) thousands += "Category" + std::to_string(i) + "----x\r\n";
    std::string binary(1 << 20, '\0');
    // The remainder is 0 to 250, so each byte is 1 to 251, the first being 13 + 1 = 14. A zero
    // byte would end the text early.
    for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 7919 + 13) % 251 + 1);
    const std::string longLine(8 << 20, 'x');
    // The binary index gives exactly the items the cutting rules make of its bytes.
    std::vector<std::wstring> binaryItems;
    // The expected names come from the program's own cutting function, so this case checks that
    // they reach the combo box whole. The cutting rules are tested with literal items above.
    for (std::string_view name : catalogue::CategoryNames(base::TextFromBytes(binary)))
        binaryItems.push_back(base::AnsiToWide(name));
    // An empty exactItems below means that only the count is compared, so an empty result here
    // would silently drop the exact check.
    ASSERT_FALSE(binaryItems.empty());
    struct { const char* what; std::string index; size_t items; bool scrolls; std::vector<std::wstring> exactItems; } cases[] = {
        {"thousands of categories", thousands, 5000, true, {}},
        {"binary bytes", binary, binaryItems.size(), false, binaryItems},
        {"one line of 8 MB", longLine + "----y\r\nB", 2, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunDirectory directory;
        directory.Write(L"Velmo.dll", c.index);
        ProgramUnderTest program(directory);
        ASSERT_TRUE(program.Window());
        DWORD_PTR answer = 0;
        // WM_NULL does nothing, but the window's thread must answer it, so a reply within 5
        // seconds shows that the thread is handling messages.
        EXPECT_TRUE(SendMessageTimeoutW(program.Window(), WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer));
        const auto count = static_cast<size_t>(Ask(program.Control(app::组合框1), CB_GETCOUNT, 0, 0));
        if (c.scrolls) {
            // A long category list scrolls: opened, the drop-down list shows its vertical scroll bar.
            const HWND dropDown = program.OpenCategoryList();
            ASSERT_TRUE(dropDown) << "the drop-down list did not open";
            EXPECT_TRUE(GetWindowLongW(dropDown, GWL_STYLE) & WS_VSCROLL);
            Ask(program.Control(app::组合框1), CB_SHOWDROPDOWN, FALSE, 0);
        }
        EXPECT_EQ(count, c.items);
        if (!c.exactItems.empty()) {
            EXPECT_EQ(ComboItems(program.Control(app::组合框1)), c.exactItems);
        }
        EXPECT_EQ(program.CloseAndWait(), 0u);
    }
}

// Tab goes through the visible controls in the order of the layout, top to bottom and left to
// right, and comes round again: the channel list, the category list, the player, the address box,
// 确认.
TEST(Startup, TabGoesThroughTheVisibleControlsInTheOrderOfTheLayout) {
    RunDirectory directory;
    directory.Write(L"Velmo.dll", "A\r\nB\r\n");
    ProgramUnderTest program(directory);
    ASSERT_TRUE(program.Window());
    // The focus belongs to the input state of the program's thread, so it has to be asked for by
    // thread id.
    const DWORD thread = GetWindowThreadProcessId(program.Window(), nullptr);
    // The control of the form that has the focus, or holds the window that has it.
    const auto focused = [&]() -> int {
        GUITHREADINFO info{};
        // GetGUIThreadInfo fails unless the size is set, and every lookup would then give -1.
        info.cbSize = sizeof(info);
        if (!GetGUIThreadInfo(thread, &info)) return -1;
        for (int i = 0; i < app::FormControlCount; ++i)
            if (info.hwndFocus == program.Control(static_cast<app::FormControl>(i))) return i;
        // Second pass, for focus in a window inside a control, such as the browser's own. The
        // group boxes are left out because they are parents too: 分组框2 holds 超文本浏览框1 and would also
        // match.
        for (int i = 0; i < app::FormControlCount; ++i)
            if (i != app::分组框1 && i != app::分组框2 && IsChild(program.Control(static_cast<app::FormControl>(i)), info.hwndFocus))
                return i;
        return -1;
    };
    // Gives the walk a known start, the channel list, which is also the last entry of the order
    // and so proves that Tab comes round.
    program.Click(program.Control(app::超级列表框1), {60, 150});
    ASSERT_EQ(focused(), app::超级列表框1);
    // 按钮1 and 编辑框1 are tab stops as well, but they are hidden, so Tab must pass over them.
    const int order[] = {app::组合框1, app::超文本浏览框1, app::编辑框2, app::按钮2, app::超级列表框1};
    for (int expected : order) {
        program.TypeKey(VK_TAB);
        // The key is handled in another process, so each move is waited for before the next Tab is
        // sent.
        EXPECT_TRUE(WaitUntil([&] { return focused() == expected; }, 2000)) << "expected control " << expected
                                                                           << ", focus on " << focused();
    }
    EXPECT_EQ(program.CloseAndWait(), 0u);
}

}  // namespace
