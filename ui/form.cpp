#include "ui/form.h"

#include "base/lock.h"
#include "ui/browser_host.h"
#include "ui/dpi.h"
#include "ui/virtual_list.h"

#include <commctrl.h>
#include <ole2.h>

#include <algorithm>
#include <tuple>

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

namespace ui {
namespace {

constexpr wchar_t kFormClass[] = L"VelmoForm";
constexpr UINT kCallOnGuiThreadMessage = WM_APP + 1;
// Posted by a combo box to itself on CBN_SELENDOK, so the event runs after the pick is complete.
constexpr UINT kListItemSelectedMessage = WM_APP + 2;
constexpr int kFirstControlId = 1000;
constexpr int kDropDownTotalHeight = 160;
constexpr UINT_PTR kControlSubclassId = 1;

HINSTANCE moduleInstance = nullptr;
std::vector<void (*)()> exitNotifications;

// A call that CallOnGuiThread has queued and not yet seen done. The GUI thread runs only these,
// once each: any process may send a window our message number with any parameters.
struct GuiCall {
    void (*routine)(void*);
    void* context;
    bool ran;
    GuiCall* next;
};
base::Lock guiCallsLock;
GuiCall* guiCalls = nullptr;  // the calls waiting, linked through their records on the callers' stacks

// Takes a call of ours out of the waiting ones; null for anything else.
GuiCall* ClaimGuiCall(LPARAM lParam) {
    std::lock_guard<base::Lock> guard(guiCallsLock);
    for (GuiCall* call = guiCalls; call; call = call->next)
        if (reinterpret_cast<LPARAM>(call) == lParam && !call->ran) {
            call->ran = true;
            return call;
        }
    return nullptr;
}

struct KindInfo {
    const wchar_t* className;
    DWORD style;
    DWORD exStyle;
};

KindInfo InfoOf(ControlKind kind) {
    switch (kind) {
        case ControlKind::PushButton: return {L"BUTTON", BS_PUSHBUTTON, 0};
        case ControlKind::EditBox: return {L"EDIT", 0, WS_EX_CLIENTEDGE};
        case ControlKind::GroupBox: return {L"BUTTON", BS_GROUPBOX, WS_EX_CONTROLPARENT};
        case ControlKind::WebBrowser: return {kBrowserHostClass, WS_CLIPCHILDREN, 0};
        case ControlKind::Label: return {L"STATIC", SS_LEFT, 0};
        case ControlKind::TransparentLabel: return {L"STATIC", SS_LEFT, WS_EX_TRANSPARENT};
        case ControlKind::ListView:
            return {WC_LISTVIEWW, LVS_REPORT | LVS_NOCOLUMNHEADER | LVS_SINGLESEL | LVS_SHOWSELALWAYS,
                    WS_EX_CLIENTEDGE};
        case ControlKind::ComboBox: return {L"COMBOBOX", CBS_DROPDOWNLIST | WS_VSCROLL, 0};
        case ControlKind::SpinControl: return {UPDOWN_CLASSW, UDS_HORZ, 0};
    }
    return {L"STATIC", 0, 0};
}

unsigned ModifierKeys(WPARAM mouseKeys) {
    unsigned modifiers = 0;
    if (mouseKeys & MK_CONTROL) modifiers |= 1;
    if (mouseKeys & MK_SHIFT) modifiers |= 2;
    if (GetKeyState(VK_MENU) < 0) modifiers |= 4;
    return modifiers;
}

}  // namespace

bool InitialiseFramework(HINSTANCE instance) {
    moduleInstance = instance;
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    OleInitialize(nullptr);  // the browser control needs an OLE apartment on the GUI thread
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = &Form::WindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kFormClass;
    return RegisterClassExW(&windowClass) != 0 && RegisterBrowserHostClass(instance);
}

HINSTANCE ModuleInstance() { return moduleInstance; }

void AddExitNotification(void (*notification)()) { exitNotifications.push_back(notification); }

void RunExitNotifications() {
    for (auto notification : exitNotifications) notification();
    exitNotifications.clear();
}

int Form::Scale(int designValue) const { return ScaleForDpi(designValue, dpi_); }

bool Form::Load(const FormDescription& description) {
    description_ = &description;
    constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW, kExStyle = WS_EX_CONTROLPARENT;
    const int left = (GetSystemMetrics(SM_CXSCREEN) - description.outerWidth) / 2;
    const int top = (GetSystemMetrics(SM_CYSCREEN) - description.outerHeight) / 2;
    window_ = CreateWindowExW(kExStyle, kFormClass, description.caption, kStyle, left, top, description.outerWidth,
                              description.outerHeight, nullptr, nullptr, moduleInstance, this);
    if (!window_) return false;
    // On a monitor of another DPI than the design's the client area scales, the frame is the
    // system's for that DPI, and the window stays centred.
    dpi_ = WindowDpi(window_);
    if (dpi_ != kDesignDpi) {
        const SIZE designClient = DesignClientSize({description.outerWidth, description.outerHeight}, kStyle, kExStyle);
        const SIZE outer = OuterSizeForDpi(designClient, kStyle, kExStyle, dpi_);
        SetWindowPos(window_, nullptr, (GetSystemMetrics(SM_CXSCREEN) - outer.cx) / 2,
                     (GetSystemMetrics(SM_CYSCREEN) - outer.cy) / 2, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    font_ = GuiFontForDpi(dpi_, ownedFont_);
    SendMessageW(window_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);

    controls_.assign(description.controlCount, nullptr);
    rowSources_.assign(description.controlCount, nullptr);
    for (size_t i = 0; i < description.controlCount; ++i) {
        controls_[i] = CreateControl(description.controls[i], static_cast<int>(i));
        if (!controls_[i]) { DestroyWindow(window_); return false; }
    }
    if (description.configure) description.configure(*this);
    // Controls of a group box become real children of it, keeping their stored coordinates.
    for (size_t i = 0; i < description.controlCount; ++i) {
        const int parent = description.controls[i].parent;
        if (parent != kFormItself) SetParent(controls_[i], controls_[static_cast<size_t>(parent)]);
    }
    for (size_t i = 0; i < description.controlCount; ++i)
        ShowWindow(controls_[i], (description.controls[i].flags & kVisible) ? SW_SHOWNA : SW_HIDE);

    Raise(kFormItself, EventKind::Created);
    if (IsWindow(window_)) {
        ShowWindow(window_, SW_SHOWNORMAL);
        UpdateWindow(window_);
    }
    return true;
}

HWND Form::CreateControl(const ControlDescription& control, int index) {
    const KindInfo info = InfoOf(control.kind);
    DWORD style = WS_CHILD | info.style | control.style;
    if (control.flags & kTabStop) style |= WS_TABSTOP;
    const int height =
        control.kind == ControlKind::ComboBox ? (control.height > kDropDownTotalHeight ? control.height : kDropDownTotalHeight)
                                              : control.height;
    HWND window = CreateWindowExW(info.exStyle, info.className, control.text ? control.text : L"", style,
                                  Scale(control.left), Scale(control.top), Scale(control.width), Scale(height), window_,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + index)),
                                  moduleInstance, nullptr);
    if (!window) return nullptr;
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    // Some edit implementations keep the creation text only in their own buffer; store it as the
    // window's own text too, so that tools reading the text from outside see what is shown.
    if (control.kind == ControlKind::EditBox && control.text)
        DefWindowProcW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(control.text));
    // Only the kinds that need it are subclassed: a subclassed list view costs over a hundred
    // microseconds more per inserted row on some systems, twenty times the insert itself.
    if (control.kind == ControlKind::GroupBox || control.kind == ControlKind::ComboBox)
        SetWindowSubclass(window, &Form::ControlProc, kControlSubclassId, reinterpret_cast<DWORD_PTR>(this));
    return window;
}

// Moves the focus to the next (or previous) visible tab stop in the order of the layout: the
// form's own controls top to bottom, left to right, a group box's controls at its place in that
// order. Done here rather than by the dialog manager, which follows the order of siblings and
// leaves Tab to a multi-line edit box (the address box), where it would stay.
bool Form::MoveFocus(bool backwards) const {
    const ControlDescription* table = description_->controls;
    const auto key = [table](size_t i) {
        const ControlDescription& own = table[i];
        const ControlDescription& outer = own.parent == kFormItself ? own : table[own.parent];
        return std::make_tuple(outer.top, outer.left, own.parent == kFormItself ? 0 : 1, own.top, own.left);
    };
    std::vector<size_t> order;
    for (size_t i = 0; i < controls_.size(); ++i)
        if ((table[i].flags & kTabStop) && IsWindowVisible(controls_[i]) && IsWindowEnabled(controls_[i])) order.push_back(i);
    if (order.empty()) return false;
    std::stable_sort(order.begin(), order.end(), [&key](size_t a, size_t b) { return key(a) < key(b); });
    const HWND focus = GetFocus();
    size_t current = order.size();
    for (size_t k = 0; k < order.size(); ++k)
        if (controls_[order[k]] == focus || IsChild(controls_[order[k]], focus)) current = k;
    size_t next = 0;
    if (current == order.size()) next = backwards ? order.size() - 1 : 0;
    else next = backwards ? (current + order.size() - 1) % order.size() : (current + 1) % order.size();
    const HWND target = controls_[order[next]];
    SetFocus(target);
    if (table[order[next]].kind == ControlKind::EditBox) SendMessageW(target, EM_SETSEL, 0, -1);
    return true;
}

void Form::SetFonts(bool redraw) {
    SendMessageW(window_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), redraw);
    for (HWND control : controls_) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), redraw);
}

// The window moved to a monitor of another DPI (or the scaling changed): the fonts and whatever
// else the form scales are made anew from the design, and the window takes the rectangle the
// system suggests; the layout keeps every control's place in proportion. Nothing is scaled from
// the last scaled values, so changes back and forth do not drift.
void Form::OnDpiChanged(int dpi, const RECT& suggested) {
    if (dpi <= 0) return;
    dpi_ = dpi;
    HFONT previous = ownedFont_;
    font_ = GuiFontForDpi(dpi_, ownedFont_);
    SetFonts(true);
    if (previous) DeleteObject(previous);
    if (description_->dpiChanged) description_->dpiChanged(*this);
    SetWindowPos(window_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

int Form::IndexOf(HWND control) const {
    for (size_t i = 0; i < controls_.size(); ++i)
        if (controls_[i] == control) return static_cast<int>(i);
    return kFormItself - 1;
}

ControlKind Form::KindOf(HWND control) const {
    const int index = IndexOf(control);
    return index >= 0 ? description_->controls[index].kind : ControlKind::Label;
}

void Form::Raise(int control, EventKind kind, const EventInfo& info) const {
    for (size_t i = 0; i < description_->eventCount; ++i) {
        const EventBinding& binding = description_->events[i];
        if (binding.control != control || binding.kind != kind) continue;
        try {
            binding.handler(info);
        } catch (...) {
            // A handler that could not finish (out of memory, say) has done nothing more; the
            // window goes on, and no exception may cross the system's code that called us.
        }
    }
}

void Form::OnCommand(WPARAM wParam, LPARAM lParam) {
    const HWND control = reinterpret_cast<HWND>(lParam);
    const int index = IndexOf(control);
    if (index < 0) return;
    switch (HIWORD(wParam)) {
        case BN_CLICKED:
            if (description_->controls[index].kind == ControlKind::PushButton) Raise(index, EventKind::Clicked);
            break;
        case CBN_SELENDOK:
            if (description_->controls[index].kind == ControlKind::ComboBox)
                PostMessageW(control, kListItemSelectedMessage, 0, 0);
            break;
    }
}

void Form::SetRowSource(int control, const RowSource* rows) { rowSources_[static_cast<size_t>(control)] = rows; }

LRESULT Form::OnNotify(NMHDR& header) {
    const int index = IndexOf(header.hwndFrom);
    LRESULT result = 0;
    const RowSource* rows = index >= 0 ? rowSources_[static_cast<size_t>(index)] : nullptr;
    if (rows && VirtualListNotify(*rows, header, result)) return result;
    if (index >= 0 && header.code == LVN_ITEMCHANGED) {
        const auto& change = reinterpret_cast<const NMLISTVIEW&>(header);
        if ((change.uChanged & LVIF_STATE) && ((change.uOldState ^ change.uNewState) & LVIS_FOCUSED))
            Raise(index, EventKind::CurrentItemChanged);
    }
    return 0;
}

LRESULT CALLBACK Form::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    try {
        return HandleMessage(window, message, wParam, lParam);
    } catch (...) {
        // Out of memory in a notification or a queued call: that message fails, the window stays.
        return message == kCallOnGuiThreadMessage ? 0 : DefWindowProcW(window, message, wParam, lParam);
    }
}

LRESULT Form::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto form = reinterpret_cast<Form*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
        case WM_COMMAND:
            if (form) form->OnCommand(wParam, lParam);
            return 0;
        case WM_NOTIFY:
            return form ? form->OnNotify(*reinterpret_cast<NMHDR*>(lParam)) : 0;
        // Sent up from the control with the focus (remote controls, media keyboards), or straight
        // here by the shell.
        case WM_APPCOMMAND:
            if (form && form->description_->appCommand &&
                form->description_->appCommand(*form, GET_APPCOMMAND_LPARAM(lParam)))
                return TRUE;
            break;
        case WM_DPICHANGED:
            if (form && lParam) form->OnDpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
            return 0;
        case kCallOnGuiThreadMessage:
            if (GuiCall* call = ClaimGuiCall(lParam)) {
                call->routine(call->context);
                return 1;
            }
            return 0;
        case WM_CLOSE:
            if (form) {
                form->Close();
                return 0;
            }
            break;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Group boxes and combo boxes pass here first: group boxes hand their children's notifications to the form,
// combo boxes turn their posted selection message into the list-item-selected event.
LRESULT CALLBACK Form::ControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                   DWORD_PTR formData) {
    auto form = reinterpret_cast<Form*>(formData);
    switch (message) {
        case WM_COMMAND:
        case WM_NOTIFY:
            if (form->KindOf(window) == ControlKind::GroupBox)
                return SendMessageW(form->window_, message, wParam, lParam);
            break;
        case kListItemSelectedMessage:
            form->Raise(form->IndexOf(window), EventKind::ListItemSelected);
            return 0;
        case WM_NCDESTROY:
            RemoveWindowSubclass(window, &Form::ControlProc, kControlSubclassId);
            break;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

// The message loop ends and the process ends right after, taking the window with it. Nothing is
// torn down one by one, and the window is not hidden first: hiding waits for the window manager,
// which under some X servers takes seconds. Only the web-browser control, which holds an outside
// object, is closed.
void Form::Close() {
    for (size_t i = 0; i < controls_.size(); ++i)
        if (description_->controls[i].kind == ControlKind::WebBrowser) DestroyWindow(controls_[i]);
    PostQuitMessage(0);
}

bool Form::FilterMessage(MSG& message) {
    if ((message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN) && description_->keyDown &&
        (message.hwnd == window_ || IsChild(window_, message.hwnd)) && description_->keyDown(*this, message))
        return true;
    for (size_t i = 0; i < controls_.size(); ++i)
        if (description_->controls[i].kind == ControlKind::WebBrowser && BrowserPreTranslateMessage(controls_[i], message))
            return true;
    if (message.message == WM_LBUTTONDBLCLK) {
        const int index = IndexOf(message.hwnd);
        if (index >= 0) {
            EventInfo info{LOWORD(message.lParam), HIWORD(message.lParam), ModifierKeys(message.wParam)};
            Raise(index, EventKind::DoubleClicked, info);
        }
    }
    if (message.message == WM_KEYDOWN && message.wParam == VK_TAB && GetKeyState(VK_CONTROL) >= 0 &&
        GetKeyState(VK_MENU) >= 0 && (message.hwnd == window_ || IsChild(window_, message.hwnd)))
        return MoveFocus(GetKeyState(VK_SHIFT) < 0);
    // Enter on a list activates its selected row, as in every list of the system; with none
    // selected it does nothing (and is not the dialog's default button either).
    if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN) {
        const int index = IndexOf(message.hwnd);
        if (index >= 0 && description_->controls[index].kind == ControlKind::ListView) {
            if (SendMessageW(message.hwnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED) >= 0)
                Raise(index, EventKind::Activated);
            return true;
        }
    }
    return IsDialogMessageW(window_, &message) != FALSE;
}

int Form::RunMessageLoop() {
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (FilterMessage(message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}

bool Form::CallOnGuiThread(void (*routine)(void*), void* context) const {
    GuiCall call{routine, context, false, nullptr};
    {
        std::lock_guard<base::Lock> guard(guiCallsLock);
        call.next = guiCalls;
        guiCalls = &call;
    }
    const bool done = SendMessageW(window_, kCallOnGuiThreadMessage, 0, reinterpret_cast<LPARAM>(&call)) != 0;
    std::lock_guard<base::Lock> guard(guiCallsLock);
    GuiCall** link = &guiCalls;
    while (*link != &call) link = &(*link)->next;
    *link = call.next;
    return done;
}

}  // namespace ui
