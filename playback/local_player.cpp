/*
 * Answers http requests inside the process from files in the player folder, by registering a
 * handler with urlmon ahead of its own. LocalPlayer registers a class factory once it has found
 * the page file, and the factory makes one protocol object per CreateInstance call. Start routes
 * the address, reads the file whole and reports it as complete; Read then hands out the bytes from
 * memory. Factory and protocol objects share one constant folder and host, and the destructor of
 * LocalPlayer takes the registration back.
 */
#include "playback/local_player.h"

#include "playback/player_files.h"
#include "base/com_object.h"
#include "base/file_io.h"

#include <cstring>
#include <memory>
#include <new>

namespace playback {
namespace {

// {DD8FD39D-5FEC-4F7F-923D-FEEC1FAF63BE}: the program's own, named to the session with the handler.
constexpr CLSID kPlayerProtocolClass = {0xdd8fd39d, 0x5fec, 0x4f7f, {0x92, 0x3d, 0xfe, 0xec, 0x1f, 0xaf, 0x63, 0xbe}};

// Held through a shared pointer to const, so a protocol object the engine still holds keeps the
// folder and host alive after the factory is gone.
struct PlayerSource {
    std::wstring folder;
    std::wstring host;
};

// One request: the whole file is read at Start and handed out by Read.
class PlayerProtocol final : public base::ComObject<PlayerProtocol, IInternetProtocol> {
public:
    explicit PlayerProtocol(std::shared_ptr<const PlayerSource> source) : source_(std::move(source)) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_IInternetProtocolRoot || iid == IID_IInternetProtocol)
            return Give(out, static_cast<IInternetProtocol*>(this));
        return E_NOINTERFACE;
    }

    // Does all the work before it returns: body_ and type_ are complete before the sink hears
    // anything, because the engine may call Read from within ReportData. The sink is used only
    // during this call, so no reference to it is kept.
    STDMETHODIMP Start(LPCWSTR url, IInternetProtocolSink* sink, IInternetBindInfo*, DWORD, HANDLE_PTR) override {
        if (!url || !sink) return E_INVALIDARG;
        // Building the path and reading the file allocate, and a C++ exception must not cross the
        // COM boundary, so a failed allocation becomes an HRESULT.
        try {
            const PlayerRoute route = RoutePlayerRequest(url, source_->host);
            // The registration covers the http scheme, so addresses of other servers arrive here
            // too; this result makes urlmon carry on with its own http handler.
            if (route.kind == PlayerRouteKind::PassOn) return INET_E_USE_DEFAULT_PROTOCOLHANDLER;
            if (route.kind == PlayerRouteKind::Refused) return INET_E_OBJECT_NOT_FOUND;
            const std::wstring path = source_->folder + L"\\" + route.file;
            // The attributes are read before the body, since their size is what later tells an
            // empty file from one that could not be read.
            WIN32_FILE_ATTRIBUTE_DATA file{};
            if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &file) ||
                (file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                return INET_E_OBJECT_NOT_FOUND;
            body_ = base::ReadWholeFile(path);
            // A file that is there but cannot be read (another program holds it) is a failure,
            // not an empty answer.
            if (body_.empty() && (file.nFileSizeLow || file.nFileSizeHigh)) return INET_E_DOWNLOAD_FAILURE;
            type_ = route.type;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        // The type goes out ahead of the data, so that the engine knows what it is about to read.
        sink->ReportProgress(BINDSTATUS_MIMETYPEAVAILABLE, type_);
        const ULONG size = static_cast<ULONG>(body_.size());
        // One notification is first, last and complete at once, as the body is already in memory.
        sink->ReportData(BSCF_FIRSTDATANOTIFICATION | BSCF_LASTDATANOTIFICATION | BSCF_DATAFULLYAVAILABLE, size, size);
        sink->ReportResult(S_OK, 0, nullptr);
        return S_OK;
    }
    STDMETHODIMP Continue(PROTOCOLDATA*) override { return S_OK; }
    // By the time Start has returned there is no work under way, so Abort and Terminate have
    // nothing to stop.
    STDMETHODIMP Abort(HRESULT, DWORD) override { return S_OK; }
    STDMETHODIMP Terminate(DWORD) override { return S_OK; }
    STDMETHODIMP Suspend() override { return E_NOTIMPL; }
    STDMETHODIMP Resume() override { return E_NOTIMPL; }

    // With a body of 10 bytes and a buffer of 8, the first call copies 8 and answers S_OK, the
    // second copies 2 and answers S_FALSE, and a further one copies none and answers S_FALSE
    // again.
    STDMETHODIMP Read(void* buffer, ULONG size, ULONG* read) override {
        const size_t left = body_.size() - position_;
        // The smaller value is chosen as size_t before narrowing, so the count fits a ULONG and
        // position_ cannot pass the end of the body.
        const ULONG count = static_cast<ULONG>(left < size ? left : size);
        if (count) std::memcpy(buffer, body_.data() + position_, count);
        position_ += count;
        if (read) *read = count;
        return position_ < body_.size() ? S_OK : S_FALSE;
    }
    STDMETHODIMP Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_FAIL; }
    STDMETHODIMP LockRequest(DWORD) override { return S_OK; }
    STDMETHODIMP UnlockRequest() override { return S_OK; }

private:
    friend ComObject;
    ~PlayerProtocol() = default;

    std::shared_ptr<const PlayerSource> source_;
    std::string body_;
    size_t position_ = 0;
    const wchar_t* type_ = nullptr;  // a literal of the routing table
};

class PlayerProtocolFactory final : public base::ComObject<PlayerProtocolFactory, IClassFactory> {
public:
    explicit PlayerProtocolFactory(std::shared_ptr<const PlayerSource> source) : source_(std::move(source)) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) return Give(out, static_cast<IClassFactory*>(this));
        return E_NOINTERFACE;
    }
    // Urlmon asks for an aggregated object first and takes a plain one when that is refused.
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        auto protocol = new (std::nothrow) PlayerProtocol(source_);
        if (!protocol) return E_OUTOFMEMORY;
        // QueryInterface takes the caller's reference and Release gives up the one from creation;
        // when the interface is refused, that Release frees the object.
        const HRESULT result = protocol->QueryInterface(iid, out);
        protocol->Release();
        return result;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

private:
    friend ComObject;
    ~PlayerProtocolFactory() = default;

    std::shared_ptr<const PlayerSource> source_;
};

}  // namespace

std::wstring PlayerFolder() { return base::RunDirectory() + L"\\player"; }

// Each early return leaves session_ null, which means that nothing is registered and http stays
// with urlmon.
LocalPlayer::LocalPlayer(std::wstring folder, std::wstring host) {
    const std::wstring page = folder + L"\\" + kPlayerPageFile;
    const DWORD attributes = GetFileAttributesW(page.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
    base::ComPtr<IInternetSession> session;
    if (FAILED(CoInternetGetSession(0, session.Put(), 0)) || !session) return;
    auto source = std::make_shared<const PlayerSource>(PlayerSource{std::move(folder), std::move(host)});
    factory_ = base::ComPtr<IClassFactory>::Adopt(new PlayerProtocolFactory(std::move(source)));
    // Unregistering needs the same factory pointer and scheme, so factory_ is kept for as long as
    // the registration stands.
    if (FAILED(session->RegisterNameSpace(factory_.Get(), kPlayerProtocolClass, L"http", 0, nullptr, 0))) {
        factory_.Reset();
        return;
    }
    // Set last, as the destructor takes a session here as proof that the registration succeeded.
    session_ = session;
}

LocalPlayer::~LocalPlayer() {
    if (session_) session_->UnregisterNameSpace(factory_.Get(), L"http");
}

}  // namespace playback
