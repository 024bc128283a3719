#include "ui/browser_host.h"

#include "ui/browser_events.h"
#include "ui/browser_external.h"

#include "base/com_object.h"
#include "base/owners.h"

#include <exdisp.h>
#include <exdispid.h>
#include <mshtmhst.h>
#include <ole2.h>
#include <oleidl.h>
#include <servprov.h>

#include <functional>
#include <new>
#include <string_view>

namespace ui {
namespace {

using base::ComObject;
using base::ComPtr;
using base::UniqueBstr;

constexpr wchar_t kNoControlNotice[] =
    L"无法创建网页浏览控件，不能播放。\r\nThe web-browser control could not be created: nothing can be played here.";
constexpr wchar_t kNavigationFailedNotice[] =
    L"无法打开播放页面。请确认 velmo.exe 旁的 player 文件夹完整，或播放服务器可以访问，然后按 F5 重试。\r\n"
    L"The player page could not be opened. Check that the player folder beside velmo.exe is complete, or that the "
    L"player host can be reached, then press F5 to try again.";

ComPtr<IInternetSecurityManager> securityManager;
// DOCHOSTUIFLAG_DPI_AWARE, which older SDK headers do not name.
constexpr DWORD kDocHostDpiAware = 0x40000000;

// The container side of the browser control: client site, in-place site and frame, document host
// and service provider in one object.
class BrowserSite final : public ComObject<BrowserSite, IOleClientSite, IOleInPlaceSite, IOleInPlaceFrame,
                                           IDocHostUIHandler, IServiceProvider> {
public:
    explicit BrowserSite(HWND host) : host_(host) {}

    // Creates the control in the host window: silent, online, middle text size, no page. Where it
    // cannot be created the player area says so.
    void Create() {
        notice_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | SS_CENTER, 0, 0, 0, 0, host_, nullptr,
                                  reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(host_, GWLP_HINSTANCE)), nullptr);
        SendMessageW(notice_, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
        if (FAILED(CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                    reinterpret_cast<void**>(object_.Put()))) ||
            FAILED(object_->SetClientSite(this))) {
            object_.Reset();
            ShowNotice(kNoControlNotice);
            return;
        }
        RECT client{};
        GetClientRect(host_, &client);
        browser_ = object_.As<IWebBrowser2>();
        if (FAILED(object_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, this, 0, host_, &client)) || !browser_) {
            Close();
            ShowNotice(kNoControlNotice);
            return;
        }
        browser_->put_Silent(VARIANT_TRUE);
        browser_->put_Offline(VARIANT_FALSE);
        // A file dropped on the player would take the control away from the player page.
        browser_->put_RegisterAsDropTarget(VARIANT_FALSE);
        // The middle text size is set on each document once it is there (OnBrowserEvent): before
        // any document exists the engine has nothing to zoom.
        Advise();
    }

    void Fit() {
        RECT client{};
        GetClientRect(host_, &client);
        if (notice_) MoveWindow(notice_, 0, client.bottom / 2 - 20, client.right, 40, TRUE);
        if (const ComPtr<IOleInPlaceObject> inPlace = object_.As<IOleInPlaceObject>())
            inPlace->SetObjectRects(&client, &client);
    }

    bool Navigate(const std::wstring& address) {
        lastAddress_ = address;  // the only allocation: it may throw before anything is started
        if (!browser_) return false;  // the notice of a missing control stays
        UniqueBstr url(SysAllocStringLen(address.data(), static_cast<UINT>(address.size())));
        VARIANT flags, target, postData, headers;
        VariantInit(&flags);
        flags.vt = VT_I4;
        flags.lVal = 0;
        VariantInit(&target);
        target.vt = VT_BSTR;
        target.bstrVal = nullptr;
        VariantInit(&postData);
        VariantInit(&headers);
        headers.vt = VT_BSTR;
        headers.bstrVal = nullptr;
        // Hidden first: a navigation that fails at once says so inside Navigate.
        ShowWindow(notice_, SW_HIDE);
        const bool started = url.Get() && SUCCEEDED(browser_->Navigate(url.Get(), &flags, &target, &postData, &headers));
        if (!started) ShowNotice(kNavigationFailedNotice);
        return started;
    }

    // The engine's events: a failed navigation shows our notice (the engine's error page was
    // cancelled); a document that is there gets the middle text size.
    void OnBrowserEvent(DISPID member) {
        if (member == DISPID_NAVIGATEERROR) {
            ShowNotice(kNavigationFailedNotice);
        } else if (member == DISPID_DOCUMENTCOMPLETE && browser_) {
            VARIANT size;
            VariantInit(&size);
            size.vt = VT_I4;
            size.lVal = 2;
            browser_->ExecWB(OLECMDID_ZOOM, OLECMDEXECOPT_DONTPROMPTUSER, &size, nullptr);
        }
    }

    // Plays the last address again (F5); nothing before the first navigation.
    void Reload() {
        try {
            if (!lastAddress_.empty()) Navigate(std::wstring(lastAddress_));
        } catch (const std::bad_alloc&) {  // called from the message loop and from the engine
        }
    }

    // The host got the focus (a tab, full screen): the control takes it, as a container gives an
    // active object the focus, so that the page's own keys reach the page.
    void Focus() {
        RECT client{};
        GetClientRect(host_, &client);
        if (object_) object_->DoVerb(OLEIVERB_UIACTIVATE, nullptr, this, 0, host_, &client);
    }

    // Hands a key to the control's in-place object, as a container must; true when it took it.
    bool TranslateToControl(MSG& message) {
        const ComPtr<IOleInPlaceActiveObject> active = object_.As<IOleInPlaceActiveObject>();
        return active && active->TranslateAccelerator(&message) == S_OK;
    }

    // Deactivates and closes the control before the host window goes, then drops our references.
    void Close() {
        Unadvise();
        if (const ComPtr<IOleInPlaceObject> inPlace = object_.As<IOleInPlaceObject>()) inPlace->InPlaceDeactivate();
        if (object_) {
            object_->Close(OLECLOSE_NOSAVE);
            object_->SetClientSite(nullptr);
        }
        browser_.Reset();
        object_.Reset();
    }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_IOleClientSite) return Give(out, static_cast<IOleClientSite*>(this));
        if (iid == IID_IOleWindow || iid == IID_IOleInPlaceSite) return Give(out, static_cast<IOleInPlaceSite*>(this));
        if (iid == IID_IOleInPlaceUIWindow || iid == IID_IOleInPlaceFrame)
            return Give(out, static_cast<IOleInPlaceFrame*>(this));
        if (iid == IID_IDocHostUIHandler) return Give(out, static_cast<IDocHostUIHandler*>(this));
        if (iid == IID_IServiceProvider) return Give(out, static_cast<IServiceProvider*>(this));
        return E_NOINTERFACE;
    }

    // IOleClientSite
    STDMETHODIMP SaveObject() override { return E_NOTIMPL; }
    STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP GetContainer(IOleContainer** container) override {
        *container = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP ShowObject() override { return S_OK; }
    STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
    STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }

    // IOleWindow (shared by the in-place site and the frame)
    STDMETHODIMP GetWindow(HWND* window) override {
        *window = host_;
        return S_OK;
    }
    STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // IOleInPlaceSite
    STDMETHODIMP CanInPlaceActivate() override { return S_OK; }
    STDMETHODIMP OnInPlaceActivate() override { return S_OK; }
    STDMETHODIMP OnUIActivate() override { return S_OK; }
    STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position,
                                  LPRECT clip, LPOLEINPLACEFRAMEINFO info) override {
        *frame = this;
        AddRef();
        *document = nullptr;
        GetClientRect(host_, position);
        GetClientRect(host_, clip);
        info->fMDIApp = FALSE;
        info->hwndFrame = GetAncestor(host_, GA_ROOT);
        info->haccel = nullptr;
        info->cAccelEntries = 0;
        return S_OK;
    }
    STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
    STDMETHODIMP OnUIDeactivate(BOOL) override { return S_OK; }
    STDMETHODIMP OnInPlaceDeactivate() override { return S_OK; }
    STDMETHODIMP DiscardUndoState() override { return E_NOTIMPL; }
    STDMETHODIMP DeactivateAndUndo() override { return E_NOTIMPL; }
    STDMETHODIMP OnPosRectChange(LPCRECT rect) override {
        if (const ComPtr<IOleInPlaceObject> inPlace = object_.As<IOleInPlaceObject>()) inPlace->SetObjectRects(rect, rect);
        return S_OK;
    }

    // IOleInPlaceUIWindow
    STDMETHODIMP GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
    STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
    STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
    STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }

    // IOleInPlaceFrame (EnableModeless is shared with IDocHostUIHandler)
    STDMETHODIMP InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
    STDMETHODIMP SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
    STDMETHODIMP RemoveMenus(HMENU) override { return E_NOTIMPL; }
    STDMETHODIMP SetStatusText(LPCOLESTR) override { return S_OK; }
    STDMETHODIMP EnableModeless(BOOL) override { return S_OK; }
    STDMETHODIMP TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

    // IDocHostUIHandler: the page fills the player area, plainly, with no browser menus or keys.
    STDMETHODIMP ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) override { return S_OK; }
    STDMETHODIMP GetHostInfo(DOCHOSTUIINFO* info) override {
        if (!info) return E_POINTER;
        // DPI_AWARE: the program scales itself, so the engine renders the page and the video at
        // device pixels (the page's layout is the same in CSS pixels).
        info->dwFlags = DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_NO3DOUTERBORDER | DOCHOSTUIFLAG_SCROLL_NO |
                        DOCHOSTUIFLAG_DISABLE_HELP_MENU | DOCHOSTUIFLAG_THEME | kDocHostDpiAware;
        info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
        return S_OK;
    }
    STDMETHODIMP ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*,
                        IOleInPlaceUIWindow*) override {
        return S_OK;
    }
    STDMETHODIMP HideUI() override { return S_OK; }
    STDMETHODIMP UpdateUI() override { return S_OK; }
    STDMETHODIMP OnDocWindowActivate(BOOL) override { return S_OK; }
    STDMETHODIMP OnFrameWindowActivate(BOOL) override { return S_OK; }
    STDMETHODIMP ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
    STDMETHODIMP TranslateAccelerator(LPMSG message, const GUID*, DWORD) override {
        if (!message || (message->message != WM_KEYDOWN && message->message != WM_SYSKEYDOWN)) return S_FALSE;
        const BrowserKeyAction action = BrowserKeyVerdict(static_cast<UINT>(message->wParam), GetKeyState(VK_CONTROL) < 0,
                                                          GetKeyState(VK_MENU) < 0);
        if (action == BrowserKeyAction::Reload) Reload();
        return action == BrowserKeyAction::PassOn ? S_FALSE : S_OK;
    }
    STDMETHODIMP GetOptionKeyPath(LPOLESTR* key, DWORD) override {
        if (key) *key = nullptr;
        return S_FALSE;
    }
    STDMETHODIMP GetDropTarget(IDropTarget*, IDropTarget** target) override {
        if (target) *target = nullptr;
        return E_NOTIMPL;
    }
    // The program's own methods for the page (full screen, channels, kept settings), when it offers any.
    STDMETHODIMP GetExternal(IDispatch** external) override {
        if (!external) return E_POINTER;
        *external = BrowserExternal().Detach();
        return *external ? S_OK : S_FALSE;
    }
    STDMETHODIMP TranslateUrl(DWORD, LPWSTR, LPWSTR* translated) override {
        if (translated) *translated = nullptr;
        return S_FALSE;
    }
    STDMETHODIMP FilterDataObject(IDataObject*, IDataObject** result) override {
        if (result) *result = nullptr;
        return S_FALSE;
    }

    // IServiceProvider: the one service offered is the security manager, when one was given.
    STDMETHODIMP QueryService(REFGUID service, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (service == SID_SInternetSecurityManager && securityManager)
            return securityManager->QueryInterface(iid, out);
        return E_NOINTERFACE;
    }

private:
    friend ComObject;
    ~BrowserSite() = default;

    void ShowNotice(const wchar_t* text) {
        if (!notice_) return;
        SetWindowTextW(notice_, text);
        Fit();
        SetWindowPos(notice_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    }

    void Advise() {
        const ComPtr<IConnectionPointContainer> container = object_.As<IConnectionPointContainer>();
        if (!container || FAILED(container->FindConnectionPoint(DIID_DWebBrowserEvents2, eventsPoint_.Put())) ||
            !eventsPoint_)
            return;
        // The events object never outlives the site's advice: Close unadvises before the site goes.
        auto events = ComPtr<BrowserEvents>::Adopt(new (std::nothrow) BrowserEvents([this](DISPID member) { OnBrowserEvent(member); }));
        if (events) events->SetBrowser(browser_.As<IDispatch>().Get());
        if (!events || FAILED(eventsPoint_->Advise(static_cast<IDispatch*>(events.Get()), &eventsCookie_))) eventsPoint_.Reset();
    }

    void Unadvise() {
        if (eventsPoint_) eventsPoint_->Unadvise(eventsCookie_);
        eventsPoint_.Reset();
    }

    HWND host_;
    HWND notice_ = nullptr;
    ComPtr<IOleObject> object_;
    ComPtr<IWebBrowser2> browser_;
    ComPtr<IConnectionPoint> eventsPoint_;
    DWORD eventsCookie_ = 0;
    std::wstring lastAddress_;
};

BrowserSite* SiteOf(HWND host) { return reinterpret_cast<BrowserSite*>(GetWindowLongPtrW(host, GWLP_USERDATA)); }

void OnHostCreated(HWND host) {
    auto site = new (std::nothrow) BrowserSite(host);
    if (!site) return;
    SetWindowLongPtrW(host, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(site));
    site->Create();
}

void OnHostDestroyed(HWND host) {
    if (BrowserSite* site = SiteOf(host)) {
        SetWindowLongPtrW(host, GWLP_USERDATA, 0);
        site->Close();
        site->Release();
    }
}

LRESULT CALLBACK BrowserHostProc(HWND host, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            OnHostCreated(host);
            return 0;
        case WM_SIZE:
            if (BrowserSite* site = SiteOf(host)) site->Fit();
            return 0;
        case WM_SETFOCUS:
            if (BrowserSite* site = SiteOf(host)) site->Focus();
            return 0;
        case WM_DESTROY:
            OnHostDestroyed(host);
            return 0;
    }
    return DefWindowProcW(host, message, wParam, lParam);
}

bool IsControlKey(UINT key) { return key == VK_CONTROL || key == VK_SHIFT || key == VK_MENU; }

}  // namespace

bool RegisterBrowserHostClass(HINSTANCE instance) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = &BrowserHostProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = kBrowserHostClass;
    return RegisterClassExW(&windowClass) != 0;
}

int ConfigureBrowserFeatures() {
    // Settings of the engine for this process alone (nothing is written to the registry):
    // - no navigation sound: the engine clicks on every channel change and every F5;
    // - pop-up management, no ActiveX installation, no download prompts, no script prompts, no
    //   user names in addresses, no zone elevation: the player area runs one page and nothing else;
    // - MIME types as declared, and HTTP compression for the hosted control (the player host
    //   sends the page and the plug-in compressed);
    // - the native XMLHttpRequest the plug-in reads streams with.
    static constexpr INTERNETFEATURELIST kFeatures[] = {
        FEATURE_DISABLE_NAVIGATION_SOUNDS, FEATURE_WEBOC_POPUPMANAGEMENT, FEATURE_RESTRICT_ACTIVEXINSTALL,
        FEATURE_RESTRICT_FILEDOWNLOAD,     FEATURE_BLOCK_INPUT_PROMPTS,   FEATURE_HTTP_USERNAME_PASSWORD_DISABLE,
        FEATURE_ZONE_ELEVATION,            FEATURE_MIME_SNIFFING,         FEATURE_DISABLE_LEGACY_COMPRESSION,
        FEATURE_XMLHTTP,
    };
    int set = 0;
    for (INTERNETFEATURELIST feature : kFeatures)
        if (SUCCEEDED(CoInternetSetFeatureEnabled(feature, SET_FEATURE_ON_PROCESS, TRUE))) ++set;
    return set;
}

void SetBrowserSecurityManager(IInternetSecurityManager* manager) {
    if (manager) manager->AddRef();
    securityManager = ComPtr<IInternetSecurityManager>::Adopt(manager);
}

bool BrowserNavigate(HWND host, const std::wstring& address) {
    // The control's text is the address it was sent to, exactly as composed (the engine escapes
    // its own copy): what a screen reader, or a test, reads as the page the control shows.
    SetWindowTextW(host, address.c_str());
    BrowserSite* site = SiteOf(host);
    return site && site->Navigate(address);
}

BrowserKeyAction BrowserKeyVerdict(UINT virtualKey, bool control, bool alt) {
    if (virtualKey == VK_F5 || virtualKey == VK_BROWSER_REFRESH || (control && !alt && virtualKey == 'R'))
        return BrowserKeyAction::Reload;
    // Ctrl+N new window, O/L open, P print, S save, F find, E/H/I/J/B/D search, history, favourites,
    // downloads, organise and add favourites, W close, T/K tabs, U source; F1 help, F11 full screen;
    // Alt+arrows, Backspace and the browser keys leave the player page.
    if (control && !alt && virtualKey >= 'A' && virtualKey <= 'Z')
        return std::wstring_view(L"NOLPSFEHIJBDWTKU").find(static_cast<wchar_t>(virtualKey)) != std::wstring_view::npos
                   ? BrowserKeyAction::Drop
                   : BrowserKeyAction::PassOn;
    if (virtualKey == VK_F1 || virtualKey == VK_F11 || virtualKey == VK_F3 || virtualKey == VK_BACK ||
        (virtualKey >= VK_BROWSER_BACK && virtualKey <= VK_BROWSER_HOME) ||
        (alt && (virtualKey == VK_LEFT || virtualKey == VK_RIGHT || virtualKey == VK_HOME)))
        return BrowserKeyAction::Drop;
    return BrowserKeyAction::PassOn;
}

bool BrowserPreTranslateMessage(HWND host, MSG& message) {
    if (message.message < WM_KEYFIRST || message.message > WM_KEYLAST) return false;
    BrowserSite* site = SiteOf(host);
    if (!site) return false;
    const bool keyDown = message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN;
    const auto key = static_cast<UINT>(message.wParam);
    const BrowserKeyAction action =
        keyDown && !IsControlKey(key)
            ? BrowserKeyVerdict(key, GetKeyState(VK_CONTROL) < 0, GetKeyState(VK_MENU) < 0)
            : BrowserKeyAction::PassOn;
    if (action == BrowserKeyAction::Reload) {
        if (!(message.lParam & (1 << 30))) site->Reload();  // once per press, not on auto-repeat
        return true;
    }
    const bool inPlayerArea = message.hwnd == host || IsChild(host, message.hwnd);
    if (!inPlayerArea) return false;
    if (action != BrowserKeyAction::PassOn) return true;
    return site->TranslateToControl(message);
}

}  // namespace ui
