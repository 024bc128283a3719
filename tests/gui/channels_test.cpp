// Picking categories with the mouse in the real program and reading the channel list from outside.
#include "support/http_recorder.h"
#include "support/program_under_test.h"
#include "support/remote_window.h"
#include "support/sample_catalogues.h"
#include "base/text_encoding.h"

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

using namespace testing_support;
using testing_support::MixedCatalogue;

namespace {

std::string Snippet(const std::string& address, const std::string& label) {
    return "<channel src=\"http://" + address + "\" label=\"" + label + "\" />";
}

// n channels whose label and address both carry their number, so each row can be checked whole.
std::string NumberedChannels(const std::string& prefix, int n) {
    std::string text;
    for (int i = 0; i < n; ++i)
        text += Snippet("127.0.0.1/" + prefix + "/" + std::to_string(i) + ".m3u8", prefix + " " + std::to_string(i)) + "\r\n";
    return text;
}

std::vector<ListRowText> Rows(std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> rows) {
    std::vector<ListRowText> result;
    for (auto [label, address] : rows) result.push_back({label, address});
    return result;
}

class ChannelsTest : public testing::Test {
protected:
    void Start(const std::string& index) {
        directory.Write(L"Velmo.dll", index);
        program = std::make_unique<ProgramUnderTest>(directory);
        ASSERT_TRUE(program->Window());
        list = program->Control(app::超级列表框1);
    }
    bool WaitForRows(int count, DWORD timeoutMs = 20000) {
        return WaitUntil([&] { return ListRowCount(list) >= count; }, timeoutMs);
    }
    void ExpectFailureMessage() {
        ASSERT_TRUE(WaitUntil([&] { return program->MessageBoxWindow() != nullptr; }, 10000)) << "no failure message";
        const HWND box = program->MessageBoxWindow();
        EXPECT_EQ(WindowText(box), L"信息：");
        bool saysFailed = false;
        for (HWND child : Children(box)) saysFailed |= WindowText(child) == L"获取失败";
        EXPECT_TRUE(saysFailed);
        EXPECT_TRUE(program->Responsive()) << "the main window stays usable while the message is open";
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        EXPECT_TRUE(WaitUntil([&] { return program->MessageBoxWindow() == nullptr; }, 5000));
    }

    RunDirectory directory;
    std::unique_ptr<ProgramUnderTest> program;
    HWND list = nullptr;
};

TEST_F(ChannelsTest, PickedCategoriesAppendTheirChannelsInFileOrder) {
    Start("A\r\nB\r\n");
    directory.Write(L"A.dll", "<list>\r\n" + Snippet("h/a1.m3u8", "A one") + "\r\n" +
                                  Snippet("h/a2", "") + " " + "<c src=\"http://h/a3\" LABEL=\"A three\" />\r\n" +
                                  "<c src=\"http://h/broken\" label=\"over\r\ntwo lines\" />\r\n</list>");
    directory.Write(L"B.dll", Snippet("h/b1", "\xD1\xEB\xCA\xD3 B") + "\r\n");

    program->PickCategory(0);
    ASSERT_TRUE(WaitForRows(3));
    program->PickCategory(1);
    ASSERT_TRUE(WaitForRows(4));
    program->PickCategory(0);
    ASSERT_TRUE(WaitForRows(7));
    // A small file is one piece: its rows reach the list together, so none can follow the seventh.
    const auto a = Rows({{L"A one", L"h/a1.m3u8"}, {L"", L"h/a2"}, {L"A three", L"h/a3"}});
    std::vector<ListRowText> expected = a;
    expected.push_back({L"央视 B", L"h/b1"});
    expected.insert(expected.end(), a.begin(), a.end());
    EXPECT_EQ(ListRows(list), expected);
    EXPECT_EQ(program->MessageBoxWindow(), nullptr);
    EXPECT_EQ(program->CloseAndWait(), 0u);
}

TEST_F(ChannelsTest, FilesWithoutChannelsShowTheFailureMessageAndLeaveTheList) {
    Start("Good\r\nMissing\r\nEmpty\r\nBroken\r\nBinary\r\nUtf16\r\n");
    directory.Write(L"Good.dll", Snippet("h/g", "G"));
    directory.Write(L"Empty.dll", "");
    directory.Write(L"Broken.dll", "<c src=\"http://h/x\" label=\"X\"\r\n />");
    directory.Write(L"Binary.dll", std::string("\x00//h\" label=\"Z\" />", 19));
    directory.Write(L"Utf16.dll", std::string("/\0/\0h\0\"\0", 8));
    program->PickCategory(0);
    ASSERT_TRUE(WaitForRows(1));
    for (int category = 1; category <= 5; ++category) {
        SCOPED_TRACE(category);
        program->PickCategory(category);
        ExpectFailureMessage();
        EXPECT_EQ(ListRowCount(list), 1);
    }
    EXPECT_EQ(program->CloseAndWait(), 0u);
}

TEST_F(ChannelsTest, SeveralMegabytesInManyPiecesGiveEveryRowInFileOrder) {
    Start("Mixed\r\n");
    const std::string text = MixedCatalogue();
    directory.Write(L"Mixed.dll", text);
    std::vector<ListRowText> expected;
    for (const auto& [label, address] : ChannelsMatchedWhole(text))
        expected.push_back({base::AnsiToWide(label), base::AnsiToWide(address)});
    program->PickCategory(0);
    ASSERT_TRUE(WaitForRows(static_cast<int>(expected.size()), 30000));
    const auto rows = ListRows(list);
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i], expected[i]) << "row " << i;
    EXPECT_EQ(program->MessageBoxWindow(), nullptr);
    EXPECT_EQ(program->CloseAndWait(), 0u);
}

TEST_F(ChannelsTest, LoadsRunningAtOnceAppendEveryRowWholeInTheirOwnOrder) {
    Start("Slow\r\nQuick\r\n");
    const int n = 5000;
    // Lines of "//" that start no channel make the first file slow to match, not long to read back.
    std::string slow;
    const std::string comments = "// " + std::string(2000, 'c') + "\r\n";
    for (int i = 0; i < n; ++i)
        slow += Snippet("127.0.0.1/one/" + std::to_string(i) + ".m3u8", "one " + std::to_string(i)) + "\r\n" + comments;
    directory.Write(L"Slow.dll", slow);
    directory.Write(L"Quick.dll", NumberedChannels("two", n));
    program->PickCategory(0, 0);
    ASSERT_TRUE(WaitForRows(1));
    const int listedAtSecondPick = ListRowCount(list);
    program->PickCategory(1, 0);
    ASSERT_LT(listedAtSecondPick, n) << "the first load had ended before the second pick";
    ASSERT_TRUE(WaitForRows(2 * n, 60000));
    EXPECT_TRUE(program->Responsive());
    const auto rows = ListRows(list);
    ASSERT_EQ(rows.size(), static_cast<size_t>(2 * n));
    int next[2] = {0, 0};
    size_t firstTwo = rows.size(), lastOne = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        const bool one = rows[r].column0.rfind(L"one ", 0) == 0;
        const std::wstring prefix = one ? L"one" : L"two";
        int& expected = next[one ? 0 : 1];
        ASSERT_EQ(rows[r].column0, prefix + L" " + std::to_wstring(expected)) << "row " << r;
        ASSERT_EQ(rows[r].column1, L"127.0.0.1/" + prefix + L"/" + std::to_wstring(expected) + L".m3u8") << "row " << r;
        ++expected;
        if (one) lastOne = r; else firstTwo = std::min(firstTwo, r);
    }
    EXPECT_EQ(next[0], n);
    EXPECT_EQ(next[1], n);
    EXPECT_LT(firstTwo, lastOne) << "the second load's rows came while the first was still handing over";
    EXPECT_EQ(program->CloseAndWait(), 0u);
}

TEST_F(ChannelsTest, AZeroBytePartWayThroughALaterPieceEndsTheChannels) {
    Start("Zero\r\n");
    const int before = 20000;  // about 1.4 MB: the zero byte lies several pieces in
    std::string text = NumberedChannels("z", before);
    text += Snippet("127.0.0.1/cut", "cut");
    text.insert(text.size() - 10, 1, '\0');  // inside the last channel before it
    text += "\r\n" + NumberedChannels("after", 100);
    directory.Write(L"Zero.dll", text);
    program->PickCategory(0);
    ASSERT_TRUE(WaitForRows(before));
    Pump(500);  // rows after the zero byte would come within this
    EXPECT_EQ(ListRowCount(list), before);
    EXPECT_EQ(ListCell(list, before - 1, 0), L"z " + std::to_wstring(before - 1));
    EXPECT_EQ(program->MessageBoxWindow(), nullptr);
    EXPECT_EQ(program->CloseAndWait(), 0u);
}

// The unix path of a file, where the test bench runs on Wine; empty elsewhere.
std::string UnixPath(const std::wstring& path) {
    using ToUnix = char* (__cdecl*)(const wchar_t*);
    const auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* unix = toUnix ? toUnix(path.c_str()) : nullptr;
    std::string result = unix ? unix : "";
    if (unix) HeapFree(GetProcessHeap(), 0, unix);
    return result;
}

// A channel file whose storage fails under the load: here it shrinks (cut from the host system,
// which no sharing mode stops), as a file on a share that goes away does. The load ends, with
// the rows read so far; the program runs on.
TEST_F(ChannelsTest, AFileThatShrinksWhileItLoadsEndsTheLoadAndNotTheProgram) {
    std::string text;
    const std::string block = NumberedChannels("big", 20000);
    while (text.size() < 48u * 1024 * 1024) text += block;
    directory.Write(L"Big.dll", text);
    const std::string unixPath = UnixPath(directory.Path() + L"\\Big.dll");
    if (unixPath.empty()) GTEST_SKIP() << "cutting a file under a running load needs the host system's truncate";
    Start("Big\r\n");
    program->PickCategory(0, 0);
    ASSERT_TRUE(WaitForRows(1));
    std::wstring command = L"truncate -s 1000000 \"" + base::AnsiToWide(unixPath) + L"\"";
    STARTUPINFOW startup{sizeof(startup)};
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(L"Z:\\usr\\bin\\truncate", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &info))
        << GetLastError();
    WaitForSingleObject(info.hProcess, 10000);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    // The load ends: the row count stops growing, well short of the whole file.
    int rows = -1;
    ASSERT_TRUE(WaitUntil([&] {
        const int now = ListRowCount(list);
        const bool still = now == rows;
        rows = now;
        Pump(500);
        return still;
    }, 60000));
    EXPECT_GT(rows, 0);
    EXPECT_LT(static_cast<size_t>(rows), text.size() / block.size() * 20000);
    if (program->MessageBoxWindow()) PostMessageW(program->MessageBoxWindow(), WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(program->Responsive());
    EXPECT_EQ(program->CloseAndWait(), 0u);
}

TEST_F(ChannelsTest, KeysAndTypeAheadMoveTheSelectionAsInAnOrdinaryList) {
    Start("Keys\r\n");
    std::string text;
    for (const char* label : {"Alpha", "beta", "Bravo", "\xD1\xEB\xCA\xD3", "charlie", "Delta"})
        text += Snippet(std::string("h/") + label, label) + "\r\n";
    directory.Write(L"Keys.dll", text);
    program->PickCategory(0);
    ASSERT_TRUE(WaitForRows(6));
    program->Click(list, ListRowCentre(list, 0));
    const auto selected = [&] { return static_cast<int>(Ask(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED)); };
    ASSERT_TRUE(WaitUntil([&] { return selected() == 0; }, 3000));
    const struct {
        WORD key;
        int row;
    } steps[] = {{VK_END, 5}, {VK_HOME, 0}, {VK_DOWN, 1}, {'C', 4}, {VK_UP, 3}, {'D', 5}, {'A', 0}, {VK_NEXT, 5}, {VK_PRIOR, 0}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.key);
        program->TypeKey(step.key);
        EXPECT_TRUE(WaitUntil([&] { return selected() == step.row; }, 3000)) << "selected " << selected();
        Pump(1100);  // type-ahead starts a new search after a pause
    }
    EXPECT_EQ(program->CloseAndWait(), 0u);
}

// A category whose index line names an address has its list there: fetched (through a redirect),
// listed, and kept; with its server gone, the kept copy is listed; with no copy, the failure.
TEST_F(ChannelsTest, AListAtAnAddressIsListedAndItsKeptCopyOnceItsServerIsGone) {
    // An address of this run alone: no copy kept by an earlier run can answer for it.
    const std::string run = std::to_string(GetTickCount64()) + "-" + std::to_string(GetCurrentProcessId());
    const std::string listPath = "/lists/" + run + ".m3u";
    std::atomic<bool> released{false};
    auto server = std::make_unique<HttpRecorder>(8458, [&](const RecordedRequest& request, const ResponseWriter& write) {
        const auto reply = [&](const std::string& status, const std::string& headers, const std::string& body) {
            write("HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
                  "\r\nConnection: close\r\n\r\n" + body);
        };
        if (request.target == "/moved/" + run) {
            reply("302 Found", "Location: " + listPath + "\r\n", "");
        } else if (request.target == "/loop") {
            reply("302 Found", "Location: /loop\r\n", "");
        } else if (request.target == "/page.html") {
            reply("200 OK", "Content-Type: text/html\r\n", "<!DOCTYPE html><title>Not found</title><p>nothing here");
        } else if (request.target == "/huge") {
            // 100 MB of channel lines: past what a list may be, so it is not listed at all.
            const std::string line = "<c src=\"http://h/x.m3u8\" label=\"x\" />\r\n";
            const size_t lines = 100 * 1024 * 1024 / line.size();
            if (!write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(lines * line.size()) + "\r\nConnection: close\r\n\r\n")) return;
            std::string block;
            for (int i = 0; i < 1024; ++i) block += line;
            for (size_t sent = 0; sent + 1024 <= lines; sent += 1024)
                if (!write(block)) return;
        } else if (request.target == "/silent") {
            while (!released) Sleep(50);  // answers nothing while the program is closed
        } else if (request.target == listPath) {
            reply("200 OK", "Content-Type: audio/x-mpegurl\r\n",
                  "#EXTM3U\n#EXTINF:-1,One\nhttp://127.0.0.1/r/1.m3u8\n#EXTINF:-1,Two\nhttps://127.0.0.1/r/2.m3u8|Referer=x\n");
        } else {
            reply("404 Not Found", "", "");
        }
    });
    ASSERT_TRUE(server->Listening());
    Start("Remote----http://127.0.0.1:8458/moved/" + run + "\r\nNowhere----http://127.0.0.1:8458/missing-" + run +
          "\r\nLoop----http://127.0.0.1:8458/loop\r\nHtml----http://127.0.0.1:8458/page.html\r\nHuge----http://127.0.0.1:8458/huge"
          "\r\nSilent----http://127.0.0.1:8458/silent\r\n");
    const std::vector<ListRowText> rows = Rows({{L"One", L"127.0.0.1/r/1.m3u8"}, {L"Two", L"https://127.0.0.1/r/2.m3u8"}});
    program->PickCategory(0);
    ASSERT_TRUE(WaitForRows(2));
    EXPECT_EQ(ListRows(list), rows);
    // No copy, a redirect loop, a page that is no list, a list past 64 MB: the failure, and the
    // rows stay.
    for (int category = 1; category <= 4; ++category) {
        SCOPED_TRACE(category);
        program->PickCategory(category);
        ExpectFailureMessage();
        EXPECT_EQ(ListRowCount(list), 2);
    }
    // Closing while a fetch waits on a silent server ends the program at once, with 0.
    program->PickCategory(5);
    Sleep(300);
    EXPECT_EQ(program->CloseAndWait(2000), 0u);
    released = true;
    server.reset();
    Start("Remote----http://127.0.0.1:8458/moved/" + run + "\r\n");
    // The next run, with the server gone: the copy kept last time.
    program->PickCategory(0);
    ASSERT_TRUE(WaitForRows(2));
    EXPECT_EQ(ListRows(list), rows);
    EXPECT_EQ(program->MessageBoxWindow(), nullptr);
    EXPECT_EQ(program->CloseAndWait(), 0u);
}

TEST_F(ChannelsTest, ClosingWhileLoadsRunOrAMessageIsOpenEndsWithZero) {
    Start("Big\r\nMissing\r\n");
    directory.Write(L"Big.dll", NumberedChannels("big", 50000));
    program->PickCategory(1);
    ASSERT_TRUE(WaitUntil([&] { return program->MessageBoxWindow() != nullptr; }, 10000));
    for (int i = 0; i < 10; ++i) program->PickCategory(0);
    EXPECT_TRUE(program->Responsive());
    EXPECT_EQ(program->CloseAndWait(10000), 0u);
}

}  // namespace
