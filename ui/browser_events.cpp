/*
 * Receives the browser control's events and answers them by writing VARIANT_TRUE through their
 * by-reference Cancel argument. Invoke picks the event: new windows are cancelled, a failed
 * navigation is cancelled and then told to the site, and a navigation about to start goes to
 * BeforeNavigate. That asks the one check shared by all BrowserEvents objects, and only for
 * top-level documents.
 */
#include "ui/browser_events.h"

#include "base/owners.h"

#include <exdispid.h>

namespace ui {
namespace {

std::function<bool(const std::wstring&)> navigationAllowed;

// Whether a top-level navigation may go on: the document it would show must be allowed.
bool MayNavigateTo(const VARIANT& url) {
    const VARIANT* value = url.vt == (VT_BYREF | VT_VARIANT) && url.pvarVal ? url.pvarVal : &url;
    if (!navigationAllowed) return true;
    // Once a check is set, an address that is not text is refused without asking it.
    if (value->vt != VT_BSTR || !value->bstrVal) return false;
    return navigationAllowed(std::wstring(value->bstrVal, SysStringLen(value->bstrVal)));
}

}  // namespace

void SetBrowserNavigationCheck(std::function<bool(const std::wstring&)> allowed) {
    navigationAllowed = std::move(allowed);
}

STDMETHODIMP BrowserEvents::Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT*, EXCEPINFO*,
                                   UINT*) {
    // Arguments arrive last first: NewWindow2(ppDisp, Cancel), NewWindow3(ppDisp, Cancel, flags,
    // context, url), NavigateError(pDisp, URL, Frame, StatusCode, Cancel), BeforeNavigate2(pDisp,
    // URL, Flags, TargetFrameName, PostData, Headers, Cancel).
    if (member == DISPID_BEFORENAVIGATE2) return BeforeNavigate(parameters);
    // Index of Cancel in rgvarg, counted from the last argument: for NewWindow3 url is 0, context
    // 1, flags 2 and Cancel 3.
    UINT cancel = 0;
    if (member == DISPID_NEWWINDOW2 || member == DISPID_NAVIGATEERROR) cancel = 0;
    else if (member == DISPID_NEWWINDOW3) cancel = 3;
    else if (member == DISPID_DOCUMENTCOMPLETE) return Tell(member);
    else return S_OK;
    if (parameters && parameters->cArgs > cancel) {
        VARIANT& argument = parameters->rgvarg[cancel];
        if (argument.vt == (VT_BYREF | VT_BOOL) && argument.pboolVal) *argument.pboolVal = VARIANT_TRUE;
    }
    return member == DISPID_NAVIGATEERROR ? Tell(member) : S_OK;
}

HRESULT BrowserEvents::BeforeNavigate(DISPPARAMS* parameters) {
    if (!parameters || parameters->cArgs < 7) return S_OK;
    VARIANT& cancel = parameters->rgvarg[0];
    const VARIANT& url = parameters->rgvarg[5];
    const VARIANT& frame = parameters->rgvarg[6];
    // When the frame cannot be told from the browser, for want of either object, the navigation
    // counts as top-level and is checked.
    const bool topLevel = frame.vt != VT_DISPATCH || !browser_ || SameObject(frame.pdispVal, browser_);
    try {
        if (topLevel && !MayNavigateTo(url) && cancel.vt == (VT_BYREF | VT_BOOL) && cancel.pboolVal)
            *cancel.pboolVal = VARIANT_TRUE;
    } catch (const std::exception&) {  // no memory to compare: not shown
        if (cancel.vt == (VT_BYREF | VT_BOOL) && cancel.pboolVal) *cancel.pboolVal = VARIANT_TRUE;
    }
    return S_OK;
}

// COM promises one fixed pointer per object only for IUnknown; two IDispatch pointers to the same
// object may differ.
bool BrowserEvents::SameObject(IDispatch* a, IDispatch* b) {
    base::ComPtr<IUnknown> first, second;
    a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(first.Put()));
    b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(second.Put()));
    // Without the test of first, two failed queries would compare as equal nulls.
    return first && first.Get() == second.Get();
}

}  // namespace ui
