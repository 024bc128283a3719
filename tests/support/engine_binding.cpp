/*
 * Runs one urlmon binding and hands its body bytes and its end to a derived class through OnBytes
 * and OnStop. Start gives urlmon this object as the callback, and what follows arrives as calls
 * from urlmon. OnStartBinding keeps the IBinding that Abort, HttpInfo and StatusCode work through,
 * and OnStopBinding lets go of it, so those three have something to act on only between the two
 * calls.
 */
#include "support/engine_binding.h"

#include <wininet.h>

#include <cstring>

namespace testing_support {

HRESULT EngineBinding::Start(const std::wstring& address) {
    base::ComPtr<IMoniker> moniker;
    base::ComPtr<IBindCtx> context;
    base::ComPtr<IStream> stream;
    HRESULT result = CreateURLMonikerEx(nullptr, address.c_str(), moniker.Put(), URL_MK_UNIFORM);
    if (SUCCEEDED(result)) result = CreateAsyncBindCtx(0, this, nullptr, context.Put());
    // An asynchronous start returns MK_S_ASYNCHRONOUS, a success code other than S_OK, so callers
    // must test the result with SUCCEEDED. The body comes through OnDataAvailable, not through
    // this stream.
    if (SUCCEEDED(result))
        result = moniker->BindToStorage(context.Get(), nullptr, IID_IStream, reinterpret_cast<void**>(stream.Put()));
    return result;
}

// The binding is held across its Abort: OnStopBinding, called from inside it, lets go of binding_,
// which may be the last reference.
void EngineBinding::Abort() {
    const base::ComPtr<IBinding> binding = binding_;
    if (binding) binding->Abort();
}

std::optional<std::string> EngineBinding::HttpInfo(DWORD query) const {
    const base::ComPtr<IWinInetHttpInfo> info = binding_ ? binding_.As<IWinInetHttpInfo>() : base::ComPtr<IWinInetHttpInfo>();
    if (!info) return std::nullopt;
    DWORD size = 0;
    // Asked without a buffer, QueryInfo only tells the size needed, so its result is not looked
    // at.
    info->QueryInfo(query, nullptr, &size, nullptr, nullptr);
    if (size == 0) return std::nullopt;
    std::string value(size, '\0');
    if (info->QueryInfo(query, value.data(), &size, nullptr, nullptr) != S_OK) return std::nullopt;
    // On success the size no longer counts the terminating null, which the buffer had room for.
    value.resize(size);
    return value;
}

DWORD EngineBinding::StatusCode() const {
    const base::ComPtr<IWinInetHttpInfo> info = binding_ ? binding_.As<IWinInetHttpInfo>() : base::ComPtr<IWinInetHttpInfo>();
    DWORD status = 0, size = sizeof(status);
    // HTTP_QUERY_FLAG_NUMBER has the status written as a DWORD instead of text; 0 stands for no
    // status.
    if (!info || info->QueryInfo(HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr, nullptr) != S_OK)
        return 0;
    return status;
}

STDMETHODIMP EngineBinding::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // IUnknown must give the same pointer each time, so one of the two bases is picked for it.
    if (iid == IID_IUnknown || iid == IID_IBindStatusCallback) return Give(out, static_cast<IBindStatusCallback*>(this));
    if (iid == IID_IHttpNegotiate) return Give(out, static_cast<IHttpNegotiate*>(this));
    return E_NOINTERFACE;
}

STDMETHODIMP EngineBinding::OnStartBinding(DWORD, IBinding* binding) {
    // The pointer is only lent for this call; the reference added here is the one Adopt takes
    // over.
    if (binding) binding->AddRef();
    binding_ = base::ComPtr<IBinding>::Adopt(binding);
    return S_OK;
}

STDMETHODIMP EngineBinding::OnProgress(ULONG, ULONG, ULONG code, LPCWSTR text) {
    if (code == BINDSTATUS_MIMETYPEAVAILABLE && text) mimeType = text;
    return S_OK;
}

STDMETHODIMP EngineBinding::OnStopBinding(HRESULT result, LPCWSTR) {
    OnStop(result);
    binding_.Reset();
    return S_OK;
}

STDMETHODIMP EngineBinding::GetBindInfo(DWORD* flags, BINDINFO* info) {
    *flags = BINDF_ASYNCHRONOUS | BINDF_ASYNCSTORAGE | BINDF_PULLDATA | BINDF_GETNEWESTVERSION | BINDF_NOWRITECACHE;
    // The caller's cbSize has to survive the zeroing, which leaves the verb at its zero value,
    // GET.
    const ULONG size = info->cbSize;
    ZeroMemory(info, size);
    info->cbSize = size;
    return S_OK;
}

STDMETHODIMP EngineBinding::OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM* medium) {
    if (!medium || medium->tymed != TYMED_ISTREAM) return S_OK;
    char buffer[65536];
    for (;;) {
        ULONG read = 0;
        const HRESULT result = medium->pstm->Read(buffer, sizeof(buffer), &read);
        // Bytes are passed on before the result is judged, since a read can deliver its last bytes
        // along with S_FALSE.
        if (read && !OnBytes(buffer, read)) {
            Abort();
            return E_ABORT;
        }
        // E_PENDING ends the loop too: nothing more is there for now, and a later OnDataAvailable
        // carries on.
        if (result != S_OK || read == 0) return S_OK;
    }
}

STDMETHODIMP EngineBinding::BeginningTransaction(LPCWSTR, LPCWSTR, DWORD, LPWSTR* additional) {
    *additional = nullptr;
    if (requestHeaders_.empty()) return S_OK;
    // urlmon frees this string with CoTaskMemFree, hence the allocator. "Range: bytes=0-1\r\n" is
    // 18 characters, so 19 with the null, 38 bytes.
    const size_t bytes = (requestHeaders_.size() + 1) * sizeof(wchar_t);
    *additional = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (*additional) std::memcpy(*additional, requestHeaders_.c_str(), bytes);
    return S_OK;
}

STDMETHODIMP EngineBinding::OnResponse(DWORD code, LPCWSTR headers, LPCWSTR, LPWSTR* additional) {
    if (additional) *additional = nullptr;
    responseCode = code;
    if (headers) responseHeaders = headers;
    return S_OK;
}

}  // namespace testing_support
