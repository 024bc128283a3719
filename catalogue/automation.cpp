/*
 * Calls automation members by name: the name is resolved to a DISPID, the arguments are reversed
 * and Invoke runs, with property writes taking the same path and returned objects unwrapped from
 * their VARIANT.
 */
#include "catalogue/automation.h"

#include <algorithm>
#include <vector>

namespace catalogue {

HRESULT InvokeByName(IDispatch* object, const wchar_t* name, WORD flags, VARIANT* result,
                     std::initializer_list<VARIANT> arguments, DISPID* cache) {
    if (!object) return E_POINTER;
    // A cache must start as DISPID_UNKNOWN (-1): any other value, even 0, counts as already
    // resolved and skips the lookup.
    DISPID id = cache ? *cache : DISPID_UNKNOWN;
    if (id == DISPID_UNKNOWN) {
        LPOLESTR member = const_cast<LPOLESTR>(name);
        const HRESULT found = object->GetIDsOfNames(IID_NULL, &member, 1, LOCALE_USER_DEFAULT, &id);
        if (FAILED(found)) return found;
        if (cache) *cache = id;
    }
    // IDispatch takes its arguments last to first.
    std::vector<VARIANT> reversed(arguments.begin(), arguments.end());
    std::reverse(reversed.begin(), reversed.end());
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    if (flags & DISPATCH_PROPERTYPUT) {
        // A property put must pass its new value as the argument named DISPID_PROPERTYPUT.
        params.rgdispidNamedArgs = &putId;
        params.cNamedArgs = 1;
    }
    // Overwrites without clearing, so the caller must release any earlier contents first.
    if (result) VariantInit(result);
    return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, nullptr);
}

HRESULT PutProperty(IDispatch* object, const wchar_t* name, VARIANT value) {
    return InvokeByName(object, name, DISPATCH_PROPERTYPUT, nullptr, {value});
}

base::ComPtr<IDispatch> DispatchOf(const VARIANT& value) {
    if (value.vt == VT_DISPATCH && value.pdispVal) {
        // The VARIANT keeps its own reference; this extra one goes to the returned pointer.
        value.pdispVal->AddRef();
        return base::ComPtr<IDispatch>::Adopt(value.pdispVal);
    }
    return {};
}

}  // namespace catalogue
