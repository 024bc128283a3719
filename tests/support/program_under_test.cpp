/*
 * Runs velmo.exe as a separate process, finds its form and controls by window class and control
 * id, and drives them with injected mouse and keyboard input. Both constructors end in Start,
 * which sets the process handle, process id and window handle that the other methods rely on.
 * Input goes to the foreground window, so Click and TypeKey activate the form first. Waits go
 * through WaitUntil and Pump, which keep the test thread's own messages moving.
 */
#include "support/program_under_test.h"

#include "support/remote_window.h"

#include <gtest/gtest.h>

#include <vector>

namespace testing_support {
namespace {

// Carried through EnumWindows as its LPARAM: the process id and class name are the question, found
// is the answer and stays null when no window matches.
struct WindowSearch {
    DWORD processId;
    HWND found;
    const wchar_t* className;
};

BOOL CALLBACK FindVisibleTopLevel(HWND window, LPARAM data) {
    auto search = reinterpret_cast<WindowSearch*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->processId && IsWindowVisible(window) && ClassName(window) == search->className) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// Breadth first: the form's controls lie one or two levels down, while windows that controls make
// for themselves (the web-browser control's, created at any time) lie deeper and may carry any id.
HWND FindById(HWND window, int id) {
    std::vector<HWND> level{window};
    while (!level.empty()) {
        std::vector<HWND> next;
        for (HWND parent : level)
            for (HWND child : Children(parent)) {
                // A matching id is not enough: a list view's header window is passed over, yet it
                // still joins the next level, so its children are searched too.
                if (GetDlgCtrlID(child) == id && ClassName(child) != L"SysHeader32") return child;
                next.push_back(child);
            }
        level.swap(next);
    }
    return nullptr;
}

// Carries no position: the button event lands wherever the cursor is, so Click moves the cursor
// beforehand.
void SendMouse(DWORD flags) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    SendInput(1, &input, sizeof(input));
}

}  // namespace

ProgramUnderTest::ProgramUnderTest(const RunDirectory& directory) {
    const std::wstring exe = directory.Path() + L"\\velmo.exe";
    CopyFileW((BinaryDirectory() + L"\\velmo.exe").c_str(), exe.c_str(), FALSE);
    Start(exe, directory.Path());
}

ProgramUnderTest::ProgramUnderTest(const std::wstring& exe, const std::wstring& currentDirectory) {
    Start(exe, currentDirectory);
}

void ProgramUnderTest::Start(const std::wstring& exe, const std::wstring& currentDirectory) {
    STARTUPINFOW startup{sizeof(startup)};
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into its command line, so it gets a mutable string; the quotes keep
    // a path with spaces as one argument.
    std::wstring commandLine = L"\"" + exe + L"\"";
    if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, currentDirectory.c_str(),
                        &startup, &info)) {
        ADD_FAILURE() << "velmo.exe did not start, error " << GetLastError();
        return;
    }
    CloseHandle(info.hThread);
    process_ = base::UniqueHandle(info.hProcess);
    processId_ = info.dwProcessId;
    // The window may be seen a moment before every control is where it belongs: wait for all.
    const auto allControlsThere = [&] {
        for (int control = 0; control < app::FormControlCount; ++control)
            if (!Control(static_cast<app::FormControl>(control))) return false;
        return true;
    };
    WaitUntil([&] {
        // Each poll starts a new search, so window_ follows the form as it is now, or returns to
        // null.
        WindowSearch search{processId_, nullptr, L"VelmoForm"};
        EnumWindows(&FindVisibleTopLevel, reinterpret_cast<LPARAM>(&search));
        window_ = search.found;
        return window_ != nullptr && allControlsThere();
    }, 30000);
    if (!window_ || !allControlsThere()) {
        ADD_FAILURE() << "velmo.exe showed no window with all its controls";
        return;
    }
    // Start-up is over once the message loop waits for input.
    WaitForInputIdle(process_.Get(), 10000);
}

ProgramUnderTest::~ProgramUnderTest() {
    if (process_ && WaitForSingleObject(process_.Get(), 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_.Get(), 99);
        // Termination finishes after the call returns. Windows does not delete a running exe, so a
        // run directory destroyed later can be emptied only once the process has gone.
        WaitForSingleObject(process_.Get(), 5000);
    }
}

// Control ids are the enum value plus 1000. The window is looked up afresh on each call, and the
// result is null while it does not exist.
HWND ProgramUnderTest::Control(app::FormControl control) const { return FindById(window_, 1000 + control); }

DWORD ProgramUnderTest::CloseAndWait(DWORD timeoutMs) {
    // Posted rather than sent, so a program that hangs or opens a dialog while closing cannot
    // block the test beyond timeoutMs.
    PostMessageW(window_, WM_CLOSE, 0, 0);
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(process_.Get(), timeoutMs) == WAIT_OBJECT_0) GetExitCodeProcess(process_.Get(), &code);
    return code;
}

HWND ProgramUnderTest::MessageBoxWindow() const {
    // This is the system's dialog class, shared by message boxes and other standard dialogs, so
    // any visible one of the process matches.
    WindowSearch search{processId_, nullptr, L"#32770"};
    EnumWindows(&FindVisibleTopLevel, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool ProgramUnderTest::Responsive(DWORD timeoutMs) const {
    DWORD_PTR answer = 0;
    // WM_NULL has no effect and its answer is normally 0, so the call's own result is what counts.
    // Unlike Ask, a time-out here records no test failure.
    return SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, timeoutMs, &answer) != 0;
}

void ProgramUnderTest::Activate() const {
    SetForegroundWindow(window_);
    WaitUntil([&] { return GetForegroundWindow() == window_; }, 2000);
}

void ProgramUnderTest::Click(HWND target, POINT client, bool doubleClick, bool rightButton, int settleMilliseconds) const {
    Activate();
    ClientToScreen(target, &client);
    SetCursorPos(client.x, client.y);
    Pump(50);
    const DWORD down = rightButton ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN;
    const DWORD up = rightButton ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP;
    // A double-click is two down and up pairs at one spot with no pause between them, which keeps
    // them within the system's double-click time.
    for (int i = 0; i < (doubleClick ? 2 : 1); ++i) {
        SendMouse(down);
        SendMouse(up);
    }
    Pump(settleMilliseconds);
}

HWND ProgramUnderTest::OpenCategoryList() const {
    const HWND combo = Control(app::组合框1);
    RECT field{};
    GetClientRect(combo, &field);
    Click(combo, {field.right / 2, field.bottom / 2});
    if (!WaitUntil([&] { return Ask(combo, CB_GETDROPPEDSTATE, 0, 0) != 0; }, 3000)) return nullptr;
    // The drop-down is a top-level "ComboLBox" window of the program (GetComboBoxInfo does not
    // work across processes everywhere).
    WindowSearch search{processId_, nullptr, L"ComboLBox"};
    EnumWindows(&FindVisibleTopLevel, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void ProgramUnderTest::PickCategory(int index, int settleMilliseconds) const {
    const HWND dropDown = OpenCategoryList();
    ASSERT_TRUE(dropDown) << "the drop-down list did not open";
    RECT item{};
    // The system copies this message's RECT between processes, so a local one will do. It is in
    // the list's client coordinates, as Click expects: an item from top 32 to bottom 48 is clicked
    // at y 40. The list is not scrolled, so the item must be in view.
    Ask(dropDown, LB_GETITEMRECT, index, reinterpret_cast<LPARAM>(&item));
    Click(dropDown, {(item.left + item.right) / 2, (item.top + item.bottom) / 2}, false, false, settleMilliseconds);
}

void ProgramUnderTest::TypeKey(WORD virtualKey) const {
    Activate();
    INPUT keys[2] = {};
    keys[0].type = keys[1].type = INPUT_KEYBOARD;
    keys[0].ki.wVk = keys[1].ki.wVk = virtualKey;
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    // Both events go in one call, so no other input can come between press and release. The key
    // reaches whichever control has the focus.
    SendInput(2, keys, sizeof(INPUT));
    Pump(100);
}

}  // namespace testing_support
