// A test build of the program: the same sources, with the bridge linked in, so that a browser on
// this machine plays exactly what this program's page server and relay answer, and with a way for
// a test to drive the real list with real input. The shipped program opens no port.
//   VELMO_BRIDGE_PORT   the bridge's port (8489 when unset)
//   GET /velmo-test/drive?category=C&row=R&walk=W&rest=MS
//        picks category C (when the list is empty), clicks row R, presses Down W times 100 ms
//        apart, waits MS, presses Enter; answers {"page": the address the program composed, "enter":
//        the time of Enter in ms since 1970}. The program's own control loads nothing (the browser
//        of the test plays the page).
//   GET /velmo-test/remote?      the remote's channel-down key; answers as drive does
//   GET /velmo-test/walk?rows=N&every=K&rest=MS&gap=MS
//        presses Down N times, waiting MS after every K-th row and GAP after the others
//   GET /velmo-test/next-page
//        held until the program next composes a page, then redirected to it on this bridge: a
//        browser tab opened on it before Enter stands for the program's control, which navigates
//        within the key's own message (drive and remote wait until such a tab is waiting, if any
//        asks; `waiting=1` makes them wait up to 5 s for one)
#include "app/main_form.h"
#include "app/program.h"
#include "support/bridge_server.h"
#include "ui/browser_events.h"
#include "ui/controls.h"
#include "base/text_encoding.h"

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

long long NowMs() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const unsigned long long ticks = (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return static_cast<long long>((ticks - 116444736000000000ULL) / 10000);
}

int Parameter(const std::string& target, const char* name, int otherwise) {
    const std::string key = std::string(name) + "=";
    for (size_t at = target.find('?'); at != std::string::npos; at = target.find('&', at + 1)) {
        if (target.compare(at + 1, key.size(), key) == 0) return std::atoi(target.c_str() + at + 1 + key.size());
    }
    return otherwise;
}

// Whether the target is /velmo-test/<name>, with or without a query.
bool IsCommand(const std::string& target, const std::string& name) {
    const std::string path = "/velmo-test/" + name;
    return target.compare(0, path.size(), path) == 0 && (target.size() == path.size() || target[path.size()] == '?');
}

std::atomic<int> pageWaiters{0};
int bridgePort = 8489;

bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs, DWORD everyMs = 20) {
    const DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(everyMs);
    }
    return true;
}

void Key(WORD key) {
    INPUT keys[2] = {};
    keys[0].type = keys[1].type = INPUT_KEYBOARD;
    keys[0].ki.wVk = keys[1].ki.wVk = key;
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, keys, sizeof(INPUT));
}

void ClickAt(POINT screen) {
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    INPUT clicks[3] = {};
    for (INPUT& click : clicks) {
        click.type = INPUT_MOUSE;
        click.mi.dx = MulDiv(screen.x, 65535, width - 1);
        click.mi.dy = MulDiv(screen.y, 65535, height - 1);
        click.mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
    }
    clicks[1].mi.dwFlags |= MOUSEEVENTF_LEFTDOWN;
    clicks[2].mi.dwFlags |= MOUSEEVENTF_LEFTUP;
    SendInput(3, clicks, sizeof(INPUT));
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A tab waiting for the next page the program composes: redirected to it, on this bridge.
bool NextPage(const std::string& target, std::string& answer) {
    if (!IsCommand(target, "next-page")) return false;
    const HWND browser = app::ControlWindow(app::超文本浏览框1);
    const std::wstring before = ui::WindowTextWide(browser);
    ++pageWaiters;
    const bool composed = WaitFor([&] { return ui::WindowTextWide(browser) != before; }, 60000, 5);
    --pageWaiters;
    if (!composed) {
        answer = "HTTP/1.1 504 Gateway Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        return true;
    }
    std::string page = base::WideToUtf8(ui::WindowTextWide(browser));
    const size_t host = page.find("://"), path = host == std::string::npos ? host : page.find('/', host + 3);
    if (path != std::string::npos) page = "http://127.0.0.1:" + std::to_string(bridgePort) + page.substr(path);
    answer = "HTTP/1.1 302 Found\r\nLocation: " + page + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    return true;
}

// Before Enter (or the remote's key): a tab that asked waits for the page.
void WaitForWaitingTab(const std::string& target) {
    if (Parameter(target, "waiting", 0)) WaitFor([] { return pageWaiters > 0; }, 5000);
}

// The remote's channel key (a zap that never rests), or a walk down the list with the arrow keys
// that rests on every `every`-th row: what resting costs.
bool RemoteOrWalk(const std::string& target, std::string& answer) {
    const HWND window = app::MainWindow();
    const HWND browser = app::ControlWindow(app::超文本浏览框1);
    if (IsCommand(target, "remote")) {
        WaitForWaitingTab(target);
        const std::wstring before = ui::WindowTextWide(browser);
        const long long enter = NowMs();
        SendMessageW(window, WM_APPCOMMAND, reinterpret_cast<WPARAM>(window), MAKELPARAM(0, APPCOMMAND_MEDIA_CHANNEL_DOWN | FAPPCOMMAND_KEY));
        WaitFor([&] { return ui::WindowTextWide(browser) != before; }, 5000);
        answer = "{\"page\": " + JsonString(base::WideToUtf8(ui::WindowTextWide(browser))) + ", \"enter\": " + std::to_string(enter) + "}";
        return true;
    }
    if (!IsCommand(target, "walk")) return false;
    const int rows = Parameter(target, "rows", 20), every = Parameter(target, "every", 5);
    SetForegroundWindow(window);
    for (int step = 1; step <= rows; ++step) {
        Key(VK_DOWN);
        Sleep(static_cast<DWORD>(step % every == 0 ? Parameter(target, "rest", 500) : Parameter(target, "gap", 100)));
    }
    answer = "{\"walked\": " + std::to_string(rows) + "}";
    return true;
}

// On a connection's thread of the bridge: drives the window as a user does.
bool Drive(const std::string& target, std::string& answer) {
    if (target.rfind("/velmo-test/", 0) != 0) return false;
    // The window is shown once its controls are made: nothing of it is read before.
    if (!WaitFor([] { return app::MainWindow() && IsWindowVisible(app::MainWindow()); }, 20000)) {
        answer = "{\"error\": \"no window\"}";
        return true;
    }
    if (NextPage(target, answer) || RemoteOrWalk(target, answer)) return true;
    if (!IsCommand(target, "drive")) return false;
    const HWND window = app::MainWindow();
    const HWND list = app::ControlWindow(app::超级列表框1);
    const HWND combo = app::ControlWindow(app::组合框1);
    const HWND browser = app::ControlWindow(app::超文本浏览框1);
    const int row = Parameter(target, "row", 0);
    if (ListView_GetItemCount(list) == 0) {
        // Setting up the list is not what is measured: the category is picked with messages.
        SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(Parameter(target, "category", 0)), 0);
        SendMessageW(GetParent(combo), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(combo), CBN_SELENDOK), reinterpret_cast<LPARAM>(combo));
    }
    if (!WaitFor([&] { return ListView_GetItemCount(list) > row; }, 20000)) {
        answer = "{\"error\": \"the list has no such row\"}";
        return true;
    }
    SetForegroundWindow(window);
    // Scrolled to, as a user scrolls to a row before clicking it.
    SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
    RECT cell{};
    cell.left = LVIR_LABEL;
    SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&cell));
    POINT centre{(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2};
    ClientToScreen(list, &centre);
    ClickAt(centre);
    for (int walked = 0; walked < Parameter(target, "walk", 0); ++walked) {
        Sleep(100);
        Key(VK_DOWN);
    }
    Sleep(static_cast<DWORD>(Parameter(target, "rest", 0)));
    WaitForWaitingTab(target);
    const std::wstring before = ui::WindowTextWide(browser);
    const long long enter = NowMs();
    Key(VK_RETURN);
    WaitFor([&] { return ui::WindowTextWide(browser) != before; }, 5000);
    answer = "{\"page\": " + JsonString(base::WideToUtf8(ui::WindowTextWide(browser))) + ", \"enter\": " + std::to_string(enter) + "}";
    return true;
}

void StartBridge() {
    // The page is the test browser's to load: this program's control stays empty.
    ui::SetBrowserNavigationCheck([](const std::wstring&) { return false; });
    const char* port = std::getenv("VELMO_BRIDGE_PORT");
    const int number = port ? std::atoi(port) : 8489;
    bridgePort = number;
    std::thread([number] {
        CoInitialize(nullptr);
        testing_support::ServeBridge(number, nullptr, &Drive);
    }).detach();
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) { return app::RunProgram(instance, &StartBridge); }
