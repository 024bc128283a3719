// The engine's dual interfaces for reading results (type library "Microsoft VBScript Regular
// Expressions 5.5"). Calling them through their vtables skips IDispatch::Invoke, which costs
// as much per match as the matching itself. Declared with their IIDs as the system headers
// declare interfaces, so that base::ComPtr::As finds them.
#pragma once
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

}  // namespace catalogue

__CRT_UUID_DECL(catalogue::IMatch2, 0x3f4dacb1, 0x160d, 0x11d2, 0xa8, 0xe9, 0x00, 0x10, 0x4b, 0x36, 0x5c, 0x9f)
__CRT_UUID_DECL(catalogue::IMatchCollection2, 0x3f4dacb2, 0x160d, 0x11d2, 0xa8, 0xe9, 0x00, 0x10, 0x4b, 0x36, 0x5c,
                0x9f)
__CRT_UUID_DECL(catalogue::ISubMatches, 0x3f4dacb3, 0x160d, 0x11d2, 0xa8, 0xe9, 0x00, 0x10, 0x4b, 0x36, 0x5c, 0x9f)
