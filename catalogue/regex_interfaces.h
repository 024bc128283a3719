// The engine's dual interfaces for reading results (type library "Microsoft VBScript Regular
// Expressions 5.5"). Calling them through their vtables skips IDispatch::Invoke, which costs
// as much per match as the matching itself.
#pragma once
#include "ui/owners.h"

#include <oaidl.h>

namespace catalogue {

struct IMatchCollection2 : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Item(LONG index, IDispatch** match) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** enumerator) = 0;
};

struct IMatch2 : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Value(BSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_FirstIndex(LONG* index) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Length(LONG* length) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SubMatches(IDispatch** subMatches) = 0;
};

struct ISubMatches : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Item(LONG index, VARIANT* capture) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** enumerator) = 0;
};

constexpr IID kIidMatch2 = {0x3f4dacb1, 0x160d, 0x11d2, {0xa8, 0xe9, 0x00, 0x10, 0x4b, 0x36, 0x5c, 0x9f}};
constexpr IID kIidMatchCollection2 = {0x3f4dacb2, 0x160d, 0x11d2, {0xa8, 0xe9, 0x00, 0x10, 0x4b, 0x36, 0x5c, 0x9f}};
constexpr IID kIidSubMatches = {0x3f4dacb3, 0x160d, 0x11d2, {0xa8, 0xe9, 0x00, 0x10, 0x4b, 0x36, 0x5c, 0x9f}};

// The object's interface `iid` as T, or nothing when the object does not have it.
template <typename T>
ui::ComPtr<T> QueryAs(IUnknown* object, const IID& iid) {
    ui::ComPtr<T> result;
    if (object) object->QueryInterface(iid, reinterpret_cast<void**>(result.Put()));
    return result;
}

}  // namespace catalogue
