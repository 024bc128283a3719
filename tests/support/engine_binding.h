// An address bound through urlmon as the web-browser control's engine binds its requests:
// asynchronously with the data pulled, extra request headers offered through IHttpNegotiate, and
// the status and headers read back from the binding's IWinInetHttpInfo. The binding's events run
// on the thread that started it, in its message loop.
#pragma once
#include "base/com_object.h"
#include "base/owners.h"

#include <windows.h>
#include <urlmon.h>

#include <optional>
#include <string>

namespace testing_support {

class EngineBinding : public base::ComObject<EngineBinding, IBindStatusCallback, IHttpNegotiate> {
public:
    // `requestHeaders`: "Name: value\r\n" lines the engine would add (Range, say).
    explicit EngineBinding(std::wstring requestHeaders = L"") : requestHeaders_(std::move(requestHeaders)) {}

    // Starts binding `address`; a failure means no event will come.
    HRESULT Start(const std::wstring& address);
    // Ends the binding, as the engine does when it no longer wants an answer.
    void Abort();

    // What the binding tells of the answer, as HttpQueryInfoA would (nothing before the answer).
    std::optional<std::string> HttpInfo(DWORD query) const;
    DWORD StatusCode() const;
    // From IHttpNegotiate::OnResponse.
    DWORD responseCode = 0;
    std::wstring responseHeaders;
    std::wstring mimeType;  // BINDSTATUS_MIMETYPEAVAILABLE

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP OnStartBinding(DWORD, IBinding* binding) override;
    STDMETHODIMP GetPriority(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP OnLowResource(DWORD) override { return S_OK; }
    STDMETHODIMP OnProgress(ULONG, ULONG, ULONG code, LPCWSTR text) override;
    STDMETHODIMP OnStopBinding(HRESULT result, LPCWSTR) override;
    STDMETHODIMP GetBindInfo(DWORD* flags, BINDINFO* info) override;
    STDMETHODIMP OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM* medium) override;
    STDMETHODIMP OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }
    STDMETHODIMP BeginningTransaction(LPCWSTR, LPCWSTR, DWORD, LPWSTR* additional) override;
    STDMETHODIMP OnResponse(DWORD code, LPCWSTR headers, LPCWSTR, LPWSTR* additional) override;

protected:
    friend ComObject;
    virtual ~EngineBinding() = default;

    // Body bytes as they are read; false aborts the binding.
    virtual bool OnBytes(const char*, size_t) { return true; }
    // The binding ended (the binding's information can still be read here).
    virtual void OnStop(HRESULT) {}

private:
    std::wstring requestHeaders_;
    base::ComPtr<IBinding> binding_;
};

}  // namespace testing_support
