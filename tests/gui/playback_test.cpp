// The whole road to the player host: real input in the real program, the request seen on loopback.
#include "player/player_page.h"
#include "support/http_recorder.h"
#include "support/program_under_test.h"
#include "support/remote_window.h"
#include "base/text_encoding.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <utility>
#include <vector>

using namespace testing_support;

namespace {

const std::string kPrefix = "/ckplayer/ckplayer.swf?c=0&p=1&f=http://127.0.0.1/ckplayer/jym3u8.swf&a=";
const std::string kSuffix = "&s=4&c=0&p=1&b=0&wh=16:9&lv=1";

// The page of a row of the list: its options (if any) before the stream, nothing of its row or name.
std::string RowPage(const std::string& stream, const std::string& options = "") {
    return kPrefix.substr(0, kPrefix.size() - 3) + options + "&a=" + stream + kSuffix;
}

// Stream addresses that an escaping or re-encoding program would change.
const struct AddressCase {
    const char* what;
    std::string address;  // as the channel file holds it, without the scheme
} kAddressCases[] = {
    {"plain", "127.0.0.1/live/one.m3u8"},
    {"ampersands", "h/a.m3u8?x=1&y=2&z"},
    {"plus", "h/a+b.m3u8?t=1+2"},
    {"spaces", "h/a b.m3u8? q = 1 "},
    {"Chinese", "h/\xD1\xEB\xCA\xD3/\xD6\xB1\xB2\xA5.m3u8"},  // 央视/直播 in GBK
    {"700 bytes", "h/" + std::string(700, 'L')},
};

class PlaybackTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Listening()) << "port 80 on loopback is taken";
        // A connection opened and left idle, as browser engines open spare ones: the requests
        // that follow must be recorded all the same, and the recorder must still end.
        idle = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(80);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(idle, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        std::string channels;
        channels += "<c src=\"http://127.0.0.1/live/one.m3u8\" label=\"First\" />\r\n";
        channels += "<c src=\"http://h/a.m3u8?x=1&y=2\" label=\"\xD1\xEB\xCA\xD3 &\" />\r\n";
        channels += "<c src=\"http://h/" + std::string(700, 'L') + "\" label=\"Long\" />\r\n";
        channels += "<c src=\"HTTPS://h/secure.m3u8\" label=\"Secure\" />\r\n";
        directory.Write(L"Velmo.dll", "Live\r\nTable\r\nM3U\r\n");
        // An M3U list as users trade them: UTF-8 with a mark, CR LF, attributes with commas, names
        // no Chinese code page holds, a channel over https.
        directory.Write(L"M3U.dll", "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:-1 tvg-id=\"k\" group-title=\"A, B\",\xED\x95\x9C\xEA\xB5\xAD TV \xF0\x9F\x93\xBA\r\n"
                                    "https://127.0.0.1/live/secure.m3u8?t=1\r\n#EXTVLCOPT:http-referrer=x\r\n"
                                    "#EXTINF:-1,\xD0\x9F\xD0\xB5\xD1\x80\xD0\xB2\xD1\x8B\xD0\xB9\r\nhttp://127.0.0.1/live/plain.m3u8\r\n");
        directory.Write(L"Live.dll", channels);
        std::string table;
        for (const auto& c : kAddressCases) table += "<c src=\"http://" + c.address + "\" label=\"" + c.what + "\" />\r\n";
        directory.Write(L"Table.dll", table);
        program = std::make_unique<ProgramUnderTest>(directory);
        ASSERT_TRUE(program->Window());
        list = program->Control(app::超级列表框1);
    }
    void TearDown() override {
        if (idle != INVALID_SOCKET) closesocket(idle);
    }
    // The next request's target; its Host header must name the player host the page is on.
    std::string NextTarget() {
        const std::string target = server.WaitForTarget(seen++);
        const auto requests = server.Requests();
        if (requests.size() >= seen) {
            EXPECT_EQ(requests[seen - 1].host, player::PlayerHost) << target;
        }
        return target;
    }

    HttpRecorder server;
    SOCKET idle = INVALID_SOCKET;
    RunDirectory directory;
    std::unique_ptr<ProgramUnderTest> program;
    HWND list = nullptr;
    size_t seen = 0;
};

TEST_F(PlaybackTest, DoubleClickedChannelsAndTypedAddressesReachThePlayerHost) {
    // No row yet: the stream address is the bare scheme, the caption the bare prefix.
    program->Click(list, {60, 150}, true);
    EXPECT_EQ(NextTarget(), kPrefix + "http://" + kSuffix);
    EXPECT_EQ(WindowText(program->Window()), L"Velmo福利播放器| 正在播放：");

    program->PickCategory(0);
    ASSERT_TRUE(WaitUntil([&] { return ListRowCount(list) == 4; }));
    const struct {
        const char* what;
        std::string stream;
        std::wstring caption;
    } played[] = {
        {"plain", "http://127.0.0.1/live/one.m3u8", L"First"},
        {"nothing escaped", "http://h/a.m3u8?x=1&y=2", L"央视 &"},
        {"a cell over 511 bytes whole", "http://h/" + std::string(700, 'L'), L"Long"},
        {"https kept", "https://h/secure.m3u8", L"Secure"},
    };
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(played[row].what);
        program->Click(list, ListRowCentre(list, row), true);
        EXPECT_EQ(NextTarget(), RowPage(played[row].stream));
        EXPECT_EQ(WindowText(program->Window()), L"Velmo福利播放器| 正在播放：" + played[row].caption);
    }

    // Right-button double-clicks play nothing and leave the caption.
    program->Click(list, ListRowCentre(list, 0), true, true);
    // Whether they played shows at the next request: the confirm button's below must be the
    // first one after them (input is handled in order, so theirs would come first), and the
    // caption must still name the last channel played from the list.

    // 确认 plays the edit box's text as typed and leaves the caption.
    const HWND edit = program->Control(app::编辑框2);
    const HWND confirm = program->Control(app::按钮2);
    const struct { const wchar_t* typed; std::string onTheWire; } typedCases[] = {
        {L"", ""},
        {L" http://127.0.0.1/live/x.m3u8 ", "%20http://127.0.0.1/live/x.m3u8%20"},
        {L"http://h/s.m3u8&k=v", "http://h/s.m3u8&k=v"},
    };
    for (const auto& c : typedCases) {
        Ask(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(c.typed));
        program->Click(confirm, {20, 10});
        const std::string target = NextTarget();
        EXPECT_EQ(WindowText(program->Control(app::超文本浏览框1)),
                  L"http://127.0.0.1" + base::AnsiToWide(kPrefix) + c.typed + base::AnsiToWide(kSuffix));
        // Spaces are kept; the browser may send them percent-encoded or raw.
        std::string raw = target;
        for (size_t at; (at = raw.find("%20")) != std::string::npos;) raw.replace(at, 3, " ");
        std::string expected = c.onTheWire;
        for (size_t at; (at = expected.find("%20")) != std::string::npos;) expected.replace(at, 3, " ");
        EXPECT_EQ(raw, kPrefix + expected + kSuffix);
    }
    EXPECT_EQ(WindowText(program->Window()), L"Velmo福利播放器| 正在播放：Secure");

    // F5 plays the last address again, wherever the focus is in the window.
    program->TypeKey(VK_F5);
    EXPECT_EQ(NextTarget(), kPrefix + "http://h/s.m3u8&k=v" + kSuffix);
    EXPECT_EQ(program->CloseAndWait(), 0u);
}

// Enter on the channel list plays the selected row exactly as a double-click does; with no row
// selected it plays nothing; in the address box it starts a new line and plays nothing.
TEST_F(PlaybackTest, EnterPlaysTheSelectedChannelAndOnlyThat) {
    program->PickCategory(0);
    ASSERT_TRUE(WaitUntil([&] { return ListRowCount(list) == 4; }));
    program->Click(list, {60, 150});  // below the rows: the list has the focus and no row is selected
    ASSERT_EQ(Ask(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), -1);
    program->TypeKey(VK_RETURN);
    program->Click(list, ListRowCentre(list, 1));
    program->TypeKey(VK_RETURN);
    // The first request after both is the selected row's: the first Enter sent none.
    EXPECT_EQ(NextTarget(), RowPage("http://h/a.m3u8?x=1&y=2"));
    EXPECT_EQ(WindowText(program->Window()), L"Velmo福利播放器| 正在播放：央视 &");
    program->TypeKey(VK_DOWN);
    program->TypeKey(VK_RETURN);
    EXPECT_EQ(NextTarget(), RowPage("http://h/" + std::string(700, 'L')));
    EXPECT_EQ(WindowText(program->Window()), L"Velmo福利播放器| 正在播放：Long");

    const HWND edit = program->Control(app::编辑框2);
    Ask(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"http://h/typed.m3u8"));
    program->Click(edit, {20, 10});
    program->TypeKey(VK_RETURN);
    EXPECT_NE(WindowText(edit).find(L"\r\n"), std::wstring::npos) << Ansi(WindowText(edit));
    Pump(500);
    EXPECT_EQ(server.Targets().size(), seen) << "Enter in the address box played something";
    EXPECT_EQ(program->CloseAndWait(), 0u);
}

// Any process may send the program's window the message number its workers use to run a step on
// the GUI thread: with whatever parameters, nothing runs, and the program lists and plays as before.
TEST_F(PlaybackTest, AnotherProcessesCrossThreadMessagesRunNothing) {
    std::mt19937_64 random(20261212);
    std::vector<std::pair<WPARAM, LPARAM>> parameters = {
        {0, 0}, {1, 1}, {reinterpret_cast<WPARAM>(&ExitProcess), 0}, {static_cast<WPARAM>(-1), static_cast<LPARAM>(-1)}};
    for (int i = 0; i < 200; ++i) parameters.emplace_back(static_cast<WPARAM>(random()), static_cast<LPARAM>(random()));
    for (const auto& [wParam, lParam] : parameters) {
        DWORD_PTR answer = 0;
        SendMessageTimeoutW(program->Window(), WM_APP + 1, wParam, lParam, SMTO_ABORTIFHUNG, 2000, &answer);
        PostMessageW(program->Window(), WM_APP + 1, wParam, lParam);
    }
    ASSERT_TRUE(program->Responsive());
    program->PickCategory(0);
    ASSERT_TRUE(WaitUntil([&] { return ListRowCount(list) == 4; }));
    program->Click(list, ListRowCentre(list, 0), true);
    EXPECT_EQ(NextTarget(), RowPage("http://127.0.0.1/live/one.m3u8"));
    EXPECT_EQ(program->CloseAndWait(), 0u);
}

// The address the program hands the browser control, before the control escapes its own copy:
// prefix, the row's name, the channel's address exactly as the file holds it, suffix.
TEST_F(PlaybackTest, TheComposedAddressHoldsTheChannelAddressUnchanged) {
    program->PickCategory(1);
    ASSERT_TRUE(WaitUntil([&] { return ListRowCount(list) == static_cast<int>(std::size(kAddressCases)); }));
    const HWND browser = program->Control(app::超文本浏览框1);
    for (size_t row = 0; row < std::size(kAddressCases); ++row) {
        const AddressCase& c = kAddressCases[row];
        SCOPED_TRACE(c.what);
        const std::wstring expected =
            L"http://127.0.0.1" + base::AnsiToWide(RowPage("http://" + c.address));
        program->Click(list, ListRowCentre(list, static_cast<int>(row)), true);
        EXPECT_TRUE(WaitUntil([&] { return WindowText(browser) == expected; }, 5000)) << base::WideToAnsi(WindowText(browser));
    }
    EXPECT_EQ(program->CloseAndWait(), 0u);
}

TEST_F(PlaybackTest, UntouchedEditTextGoesOutAsItStands) {
    program->Click(program->Control(app::按钮2), {20, 10});
    const std::string target = NextTarget();
    ASSERT_EQ(target.rfind(kPrefix, 0), 0u) << target;
    ASSERT_GE(target.size(), kPrefix.size() + kSuffix.size());
    const std::string stream = target.substr(kPrefix.size(), target.size() - kPrefix.size() - kSuffix.size());
    // The browser puts non-ASCII characters on the wire in its own encoding: accept UTF-8
    // percent-encoded, raw UTF-8 or raw GBK, and nothing else.
    const std::string utf8 = "\xE8\xBF\x99\xE9\x87\x8C\xE6\x98\xAF\xE6\x92\xAD\xE6\x94\xBE" "m3u8"
                             "\xE6\xA0\xBC\xE5\xBC\x8F\xE7\x9A\x84\xE5\x9C\xB0\xE5\x9D\x80";
    std::string decoded;
    for (size_t i = 0; i < stream.size(); ++i) {
        if (stream[i] == '%' && i + 2 < stream.size()) {
            decoded.push_back(static_cast<char>(std::stoi(stream.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            decoded.push_back(stream[i]);
        }
    }
    EXPECT_TRUE(decoded == utf8 || decoded == Ansi(L"这里是播放m3u8格式的地址")) << stream;
    EXPECT_EQ(target.substr(target.size() - kSuffix.size()), kSuffix);
    EXPECT_EQ(WindowText(program->Window()), L"Velmo在线直播");
    EXPECT_EQ(program->CloseAndWait(), 0u);
}

// Where the web-browser control cannot be created, the player area says so instead of staying blank.
TEST(PlaybackWithoutControl, ThePlayerAreaSaysTheControlIsMissing) {
    RunDirectory directory;
    directory.Write(L"Velmo.dll", "Live\r\n");
    // The control's libraries withheld from a copy of the program under another name (the test
    // bench's loader reads per-program overrides from this key when the process starts).
    const std::wstring name = L"velmo-without-browser.exe";
    const std::wstring key = L"Software\\Wine\\AppDefaults\\" + name + L"\\DllOverrides";
    for (const wchar_t* library : {L"ieframe", L"shdocvw"})
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), library, REG_SZ, L"", sizeof(wchar_t)), ERROR_SUCCESS);
    const std::wstring exe = directory.Path() + L"\\" + name;
    CopyFileW((BinaryDirectory() + L"\\velmo.exe").c_str(), exe.c_str(), FALSE);
    ProgramUnderTest program(exe, directory.Path());
    RegDeleteTreeW(HKEY_CURRENT_USER, (L"Software\\Wine\\AppDefaults\\" + name).c_str());
    ASSERT_TRUE(program.Window());
    const HWND browser = program.Control(app::超文本浏览框1);
    std::wstring notice;
    for (HWND child : Children(browser))
        if (ClassName(child) == L"Static" && IsWindowVisible(child)) notice = WindowText(child);
    EXPECT_NE(notice.find(L"无法创建网页浏览控件"), std::wstring::npos) << Ansi(notice);
    EXPECT_NE(notice.find(L"The web-browser control could not be created"), std::wstring::npos);
    program.Click(program.Control(app::按钮2), {20, 10});
    EXPECT_TRUE(program.Responsive());
    EXPECT_EQ(program.CloseAndWait(), 0u);
}

}  // namespace

namespace {

// The player area's visible notice, empty when none shows.
std::wstring PlayerNotice(HWND browser) {
    std::wstring notice;
    for (HWND child : Children(browser))
        if (ClassName(child) == L"Static" && IsWindowVisible(child)) notice = WindowText(child);
    return notice;
}

TEST_F(PlaybackTest, AnM3uListListsItsChannelsAsWrittenAndPlaysHttpsOverHttps) {
    program->PickCategory(2);
    ASSERT_TRUE(WaitUntil([&] { return ListRowCount(list) == 2; }));
    const std::wstring korean = L"\uD55C\uAD6D TV \U0001F4FA";
    const std::wstring russian = L"\u041F\u0435\u0440\u0432\u044B\u0439";
    EXPECT_EQ(ListCell(list, 0, 0), korean);
    EXPECT_EQ(ListCell(list, 0, 1), L"https://127.0.0.1/live/secure.m3u8?t=1");
    EXPECT_EQ(ListCell(list, 1, 0), russian);
    EXPECT_EQ(ListCell(list, 1, 1), L"127.0.0.1/live/plain.m3u8");
    // The option line before the second channel is that channel's: its page address carries it.
    const struct {
        std::string options, stream;
        std::wstring caption;
    } played[] = {{"", "https://127.0.0.1/live/secure.m3u8?t=1", korean},
                  {"&velmo_h=Referer%3Dx", "http://127.0.0.1/live/plain.m3u8", russian}};
    for (int row = 0; row < 2; ++row) {
        program->Click(list, ListRowCentre(list, row), true);
        EXPECT_EQ(NextTarget(), RowPage(played[row].stream, played[row].options));
        EXPECT_EQ(WindowText(program->Window()), L"Velmo福利播放器| 正在播放：" + played[row].caption);
    }
    EXPECT_EQ(program->CloseAndWait(), 0u);
}

}  // namespace

// A player page that cannot be opened (no player folder, nothing answering on the player host):
// the player area says so in the program's own words, not with the engine's error page.
TEST(PlaybackFailure, APageThatCannotBeOpenedGetsTheProgramsNotice) {
    RunDirectory directory;
    directory.Write(L"Velmo.dll", "Live\r\n");
    ProgramUnderTest program(directory);
    ASSERT_TRUE(program.Window());
    const HWND browser = program.Control(app::超文本浏览框1);
    EXPECT_EQ(PlayerNotice(browser), L"");
    program.Click(program.Control(app::按钮2), {20, 10});
    std::wstring notice;
    EXPECT_TRUE(WaitUntil([&] { return !(notice = PlayerNotice(browser)).empty(); }, 20000)) << "no notice";
    EXPECT_NE(notice.find(L"无法打开播放页面"), std::wstring::npos) << Ansi(notice);
    EXPECT_NE(notice.find(L"The player page could not be opened"), std::wstring::npos) << Ansi(notice);
    EXPECT_NE(notice.find(L"F5"), std::wstring::npos) << "it says what to do";
    EXPECT_TRUE(program.Responsive());
    EXPECT_EQ(program.CloseAndWait(), 0u);
}
