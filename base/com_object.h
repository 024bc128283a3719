// Reference counting for the program's own small COM objects.
#pragma once
#include <windows.h>
#include <unknwn.h>

namespace base {

// Implements AddRef and Release for every interface listed; the object is born with one reference,
// owned by its creator. The derived class answers QueryInterface.
template <typename Derived, typename... Interfaces>
class ComObject : public Interfaces... {
public:
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    STDMETHODIMP_(ULONG) Release() override {
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0) delete static_cast<Derived*>(this);
        return static_cast<ULONG>(left);
    }

protected:
    ComObject() = default;
    ~ComObject() = default;
    // Hands out one more reference to an interface of this object.
    HRESULT Give(void** out, IUnknown* as) {
        *out = as;
        AddRef();
        return S_OK;
    }

private:
    LONG references_ = 1;
};

}  // namespace base
