// The browser control's events as the host wants them: no new windows, no engine error pages,
// and no top-level document but the ones the navigation check allows.
#pragma once
#include "base/com_object.h"

#include <windows.h>
#include <exdisp.h>
#include <oaidl.h>

#include <functional>
#include <string>

namespace ui {

// The addresses the control may show as its document; every other top-level navigation (a link
// dropped on it, a redirect, a page's own) is cancelled. Unset, every address is shown.
void SetBrowserNavigationCheck(std::function<bool(const std::wstring&)> allowed);

// Cancels every new window the page or the user would open (window.open, Shift+click, Ctrl+N) and
// the engine's own error page of a failed navigation; tells the site of failures and documents.
class BrowserEvents final : public base::ComObject<BrowserEvents, IDispatch> {
public:
    explicit BrowserEvents(std::function<void(DISPID)> tell) : tell_(std::move(tell)) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == DIID_DWebBrowserEvents2)
            return Give(out, static_cast<IDispatch*>(this));
        return E_NOINTERFACE;
    }
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        if (count) *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT*, EXCEPINFO*,
                        UINT*) override;

    // The browser whose own (top-level) navigations are checked; frames of the page are its own.
    void SetBrowser(IDispatch* browser) { browser_ = browser; }

private:
    friend ComObject;
    ~BrowserEvents() = default;

    HRESULT BeforeNavigate(DISPPARAMS* parameters);

    static bool SameObject(IDispatch* a, IDispatch* b);

    IDispatch* browser_ = nullptr;  // not referenced: the site unadvises before the browser goes

    HRESULT Tell(DISPID member) {
        try {
            if (tell_) tell_(member);
        } catch (const std::exception&) {  // nothing leaves an event of the engine
        }
        return S_OK;
    }

    std::function<void(DISPID)> tell_;
};

}  // namespace ui
