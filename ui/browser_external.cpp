/*
 * Offers a table of C++ functions to page script as window.external. The engine asks GetIDsOfNames
 * for a method's id and passes it to Invoke, which turns the arguments into text, calls the
 * function and returns its text. SetBrowserExternal keeps one table for the process, and
 * BrowserExternal wraps it in a new object on each call. Tables are held by pointer, not copied.
 */
#include "ui/browser_external.h"

#include "base/com_object.h"

#include <new>

namespace ui {
namespace {

const ExternalMethod* externalMethods = nullptr;
size_t externalMethodCount = 0;

// A script value as the methods take it.
bool ArgumentText(const VARIANT& value, std::wstring& text) {
    const VARIANT* plain = &value;
    if (value.vt == (VT_VARIANT | VT_BYREF) && value.pvarVal) plain = value.pvarVal;
    switch (plain->vt) {
        case VT_EMPTY:
        // VariantChangeTypeEx does not convert VT_NULL to a string, so null is settled here.
        case VT_NULL:
            text.clear();
            return true;
        case VT_BOOL:
            // VARIANT_TRUE is -1, so the general conversion below would not give "1".
            text = plain->boolVal ? L"1" : L"0";
            return true;
        default: {
            base::UniqueVariant converted;
            // The source is only read: the API is declared without const.
            if (FAILED(VariantChangeTypeEx(converted.Get(), const_cast<VARIANT*>(plain), LOCALE_INVARIANT, 0, VT_BSTR))) return false;
            const BSTR bstr = converted.Ref().bstrVal;
            // A null BSTR stands for an empty string. Taking the length from SysStringLen keeps
            // any zero characters inside the text.
            text.assign(bstr ? bstr : L"", bstr ? SysStringLen(bstr) : 0);
            return true;
        }
    }
}

class ExternalDispatch final : public base::ComObject<ExternalDispatch, IDispatch> {
public:
    ExternalDispatch(const ExternalMethod* methods, size_t count) : methods_(methods), count_(count) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_IDispatch) return Give(out, static_cast<IDispatch*>(this));
        return E_NOINTERFACE;
    }

    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info) *info = nullptr;
        // With a type info count of 0, no index is valid.
        return DISP_E_BADINDEX;
    }

    // Member ids are the table's indexes plus one; the names of arguments are unknown to us.
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        if (!names || !ids) return E_POINTER;
        if (count == 0) return S_OK;
        for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
        // The loop runs to the end, so of two names that differ only in case the later entry wins.
        for (size_t i = 0; i < count_; ++i)
            if (names[0] && _wcsicmp(names[0], methods_[i].name) == 0) ids[0] = static_cast<DISPID>(i + 1);
        // Names after the first are argument names, which stay DISPID_UNKNOWN; asking for them
        // fails the call even when ids[0] was found.
        return ids[0] != DISPID_UNKNOWN && count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
    }

    STDMETHODIMP Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                        UINT* argumentError) override {
        // The lower bound comes before the cast, which would turn a negative id such as
        // DISPID_UNKNOWN into a huge index. A pure property read is refused too, as it lacks
        // DISPATCH_METHOD.
        if (member < 1 || static_cast<size_t>(member) > count_ || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
        if (params && params->cNamedArgs > 0) return DISP_E_NONAMEDARGS;
        try {
            std::vector<std::wstring> arguments(params ? params->cArgs : 0);
            for (size_t i = 0; i < arguments.size(); ++i) {
                // With three arguments, the method's argument 0 is rgvarg[2] and its argument 2 is
                // rgvarg[0].
                const size_t from = arguments.size() - 1 - i;  // script arguments come last first
                if (!ArgumentText(params->rgvarg[from], arguments[i])) {
                    // Reported as the index in rgvarg, not as the position the method sees.
                    if (argumentError) *argumentError = static_cast<UINT>(from);
                    return DISP_E_TYPEMISMATCH;
                }
            }
            const std::optional<std::wstring> answer = methods_[member - 1].call(arguments);
            if (result) {
                // VT_EMPTY reaches script as undefined, and it stays so when the method gives no
                // answer; an empty answer still becomes a string.
                VariantInit(result);
                if (answer) {
                    result->bstrVal = SysAllocStringLen(answer->data(), static_cast<UINT>(answer->size()));
                    if (!result->bstrVal) return E_OUTOFMEMORY;
                    // The type is set only once the string exists, so a failed allocation leaves
                    // the result empty.
                    result->vt = VT_BSTR;
                }
            }
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

private:
    friend ComObject;
    ~ExternalDispatch() = default;

    const ExternalMethod* methods_;
    size_t count_;
};

}  // namespace

base::ComPtr<IDispatch> CreateExternalDispatch(const ExternalMethod* methods, size_t count) {
    // A failed allocation gives null here instead of an exception.
    return base::ComPtr<IDispatch>::Adopt(new (std::nothrow) ExternalDispatch(methods, count));
}

// Objects already handed out keep the table they were made with.
void SetBrowserExternal(const ExternalMethod* methods, size_t count) {
    externalMethods = methods;
    externalMethodCount = count;
}

base::ComPtr<IDispatch> BrowserExternal() {
    return externalMethods ? CreateExternalDispatch(externalMethods, externalMethodCount) : base::ComPtr<IDispatch>();
}

}  // namespace ui
