#include "player/player_protocol.h"

#include "player/file_answer.h"
#include "player/http_query.h"
#include "player/player_files.h"
#include "player/page_stream.h"
#include "relay/relay.h"
#include "base/com_object.h"
#include "base/text_encoding.h"
#include "base/thread_pool.h"

#include <urlmon.h>
#include <wininet.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <new>

namespace player {
namespace {

using base::ComPtr;

using relay::PageAnswer;
using relay::ResponseHead;

struct PlayerSource {
    std::wstring folder;
    std::wstring host;
    std::shared_ptr<relay::Relay> relay;
    std::shared_ptr<FileMemory> memory = std::make_shared<FileMemory>();
};

// Hands an answer's news to the request's thread: asks the engine's sink to switch there, one
// switch at a time (the request's thread takes all news there are when it comes). A switch urlmon
// does not take now is asked again until it is, or the engine is done with the request: the end of
// a body or its failure may be the last news there is.
class SinkSwitch final : public relay::AnswerListener {
public:
    explicit SinkSwitch(IInternetProtocolSink* sink) : sink_(sink) { sink_->AddRef(); }
    ~SinkSwitch() override { sink_->Release(); }

    void OnNews() override {
        if (pending_.exchange(true)) return;
        PROTOCOLDATA data{};
        data.grfFlags = PI_FORCE_ASYNC;
        while (FAILED(sink_->Switch(&data)) && !done_) Sleep(kRetryMs);
    }
    // The request's thread is taking the news: what comes after asks for a switch of its own.
    void Taking() { pending_ = false; }
    void Done() { done_ = true; }

private:
    static constexpr DWORD kRetryMs = 10;
    IInternetProtocolSink* const sink_;
    std::atomic<bool> pending_{false};
    std::atomic<bool> done_{false};
};

// The extra request headers the engine wants sent (Range, for one), asked as an http handler asks.
std::wstring RequestHeaders(IHttpNegotiate* negotiate, const wchar_t* url) {
    if (!negotiate) return {};
    LPWSTR extra = nullptr;
    std::wstring headers;
    if (SUCCEEDED(negotiate->BeginningTransaction(url, L"", 0, &extra)) && extra) headers = extra;
    CoTaskMemFree(extra);
    return headers;
}

ComPtr<IHttpNegotiate> NegotiateOf(IUnknown* object) {
    ComPtr<IHttpNegotiate> negotiate;
    if (!object) return negotiate;
    ComPtr<IServiceProvider> services;
    if (FAILED(object->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(services.Put()))) || !services)
        return negotiate;
    services->QueryService(IID_IHttpNegotiate, IID_IHttpNegotiate, reinterpret_cast<void**>(negotiate.Put()));
    return negotiate;
}

// One request. Aggregatable: its IUnknown methods go to the outer unknown (the binding object
// that aggregates it, or its own inner unknown when it stands alone); the inner unknown keeps the
// count and hands out the interfaces.
class PlayerProtocol final : public IInternetProtocol, public IWinInetHttpInfo {
public:
    static HRESULT Create(IUnknown* outer, REFIID iid, void** out, std::shared_ptr<const PlayerSource> source) {
        *out = nullptr;
        // An aggregated object is asked for its inner unknown only; anything else breaks the rules.
        if (outer && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
        auto protocol = new (std::nothrow) PlayerProtocol(outer, std::move(source));
        if (!protocol) return E_OUTOFMEMORY;
        const HRESULT result = protocol->inner_.QueryInterface(iid, out);
        protocol->inner_.Release();
        return result;
    }

    // IUnknown, delegating
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override { return outer_->QueryInterface(iid, out); }
    STDMETHODIMP_(ULONG) AddRef() override { return outer_->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return outer_->Release(); }

    // IInternetProtocolRoot
    STDMETHODIMP Start(LPCWSTR url, IInternetProtocolSink* sink, IInternetBindInfo* bindInfo, DWORD, HANDLE_PTR) override {
        if (!url || !sink) return E_INVALIDARG;
        try {
            PlayerRoute route = RoutePlayerRequest(url, source_->host);
            if (route.kind == PlayerRouteKind::PassOn) return INET_E_USE_DEFAULT_PROTOCOLHANDLER;
            // Asked where urlmon's own http handler asks: the sink's services, then the bind information's.
            negotiate_ = NegotiateOf(sink);
            if (!negotiate_) negotiate_ = NegotiateOf(bindInfo);
            const std::wstring requestHeaders = RequestHeaders(negotiate_.Get(), url);
            sink->AddRef();
            sink_ = ComPtr<IInternetProtocolSink>::Adopt(sink);
            // Never on this thread: streams on WinHTTP's asynchronous requests, files on the pool.
            response_ = route.kind == PlayerRouteKind::Relay ? source_->relay->Serve(route.upstream, requestHeaders, route.livePiece)
                                                              : std::make_shared<relay::PageAnswer>();
            switch_ = std::make_shared<SinkSwitch>(sink);
            response_->Listen(switch_);
            if (route.kind != PlayerRouteKind::Relay &&
                !base::RunOnThreadPool([response = response_, route, source = source_] {
                    AnswerFromFolder(*response, route, source->folder, source->memory.get());
                }))
                throw std::bad_alloc();
            // The page names the stream the relay works for from now on, and has it fetched while
            // the page and its plug-in load.
            if (route.kind == PlayerRouteKind::File && route.file == kPlayerPageFile) source_->relay->PagePlayed(StreamOfPage(url), OptionsOfPage(url));
        } catch (const std::exception&) {  // no memory, or no thread
            EndNews();
            response_.reset();
            switch_.reset();
            sink_.Reset();
            negotiate_.Reset();
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    // The worker's news, handed on in the order an http binding reports them.
    STDMETHODIMP Continue(PROTOCOLDATA*) override {
        const ComPtr<IInternetProtocolSink> sink = sink_;  // a report may end the request under us
        if (!sink || !response_ || resultReported_) return S_OK;
        if (switch_) switch_->Taking();
        relay::PageAnswer::News news = response_->TakeNews();
        try {
            if (news.head) ReportHead(sink.Get(), *news.head, news.failure);
        } catch (const std::bad_alloc&) {
            news.failure = E_OUTOFMEMORY;
        }
        // The client may have ended the binding from inside OnResponse.
        if (resultReported_) return S_OK;
        if (headReported_ && (news.received > reportedBytes_ || (news.ended && !dataEnded_))) {
            DWORD flags = dataReported_ ? BSCF_INTERMEDIATEDATANOTIFICATION : BSCF_FIRSTDATANOTIFICATION;
            if (news.ended) flags |= BSCF_LASTDATANOTIFICATION | BSCF_DATAFULLYAVAILABLE;
            dataReported_ = true;
            dataEnded_ = news.ended;
            reportedBytes_ = news.received;
            const ULONG progress = static_cast<ULONG>(std::min<unsigned long long>(news.received, ULONG_MAX));
            sink->ReportData(flags, progress, news.ended ? progress : static_cast<ULONG>(std::min<unsigned long long>(length_, ULONG_MAX)));
        }
        if (!resultReported_ && (news.failure != S_OK || news.ended)) {
            resultReported_ = true;
            sink->ReportResult(news.failure, 0, nullptr);
        }
        return S_OK;
    }

    STDMETHODIMP Abort(HRESULT reason, DWORD) override {
        EndNews();
        if (resultReported_) return INET_E_RESULT_DISPATCHED;
        if (sink_) {
            resultReported_ = true;
            const ComPtr<IInternetProtocolSink> sink = sink_;
            sink->ReportResult(reason, 0, nullptr);
        }
        return S_OK;
    }
    STDMETHODIMP Terminate(DWORD) override {
        EndNews();
        switch_.reset();  // it holds the sink, which holds this object
        sink_.Reset();
        negotiate_.Reset();
        return S_OK;
    }
    STDMETHODIMP Suspend() override { return E_NOTIMPL; }
    STDMETHODIMP Resume() override { return E_NOTIMPL; }

    // IInternetProtocol
    STDMETHODIMP Read(void* buffer, ULONG size, ULONG* read) override {
        if (read) *read = 0;
        if (!buffer) return E_POINTER;
        if (!response_) return S_FALSE;
        size_t count = 0;
        const HRESULT result = response_->Read(static_cast<char*>(buffer), size, count);
        if (read) *read = static_cast<ULONG>(count);
        return result;
    }
    STDMETHODIMP Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_FAIL; }
    STDMETHODIMP LockRequest(DWORD) override { return S_OK; }
    STDMETHODIMP UnlockRequest() override { return S_OK; }

    // IWinInetInfo: no options of a connection to tell; refused as InternetQueryOption refuses an
    // option it does not know, with the caller's buffer zeroed.
    STDMETHODIMP QueryOption(DWORD, LPVOID buffer, DWORD* size) override {
        if (buffer && size) std::memset(buffer, 0, *size);
        return HRESULT_FROM_WIN32(ERROR_INTERNET_INVALID_OPTION);
    }

    // IWinInetHttpInfo: the status and headers, as HttpQueryInfoA answers them.
    STDMETHODIMP QueryInfo(DWORD option, LPVOID buffer, DWORD* size, DWORD* flags, DWORD* index) override {
        if (flags) *flags = 0;
        try {
            return AnswerHttpQuery(response_ ? response_->Head() : std::nullopt, option, buffer, size, index);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

private:
    // The non-delegating unknown: the object's own reference count and interface table.
    class InnerUnknown final : public IUnknown {
    public:
        explicit InnerUnknown(PlayerProtocol* owner) : owner_(owner) {}
        STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
            if (!out) return E_POINTER;
            *out = nullptr;
            if (iid == IID_IUnknown) {
                *out = static_cast<IUnknown*>(this);
            } else if (iid == IID_IInternetProtocolRoot || iid == IID_IInternetProtocol) {
                *out = static_cast<IInternetProtocol*>(owner_);
            } else if (iid == IID_IWinInetInfo || iid == IID_IWinInetHttpInfo) {
                *out = static_cast<IWinInetHttpInfo*>(owner_);
            } else {
                return E_NOINTERFACE;
            }
            static_cast<IUnknown*>(*out)->AddRef();
            return S_OK;
        }
        STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
        STDMETHODIMP_(ULONG) Release() override {
            const LONG left = InterlockedDecrement(&references_);
            if (left == 0) delete owner_;
            return static_cast<ULONG>(left);
        }

    private:
        PlayerProtocol* owner_;
        LONG references_ = 1;
    };

    PlayerProtocol(IUnknown* outer, std::shared_ptr<const PlayerSource> source)
        : inner_(this), outer_(outer ? outer : &inner_), source_(std::move(source)) {}
    ~PlayerProtocol() { EndNews(); }

    // The engine is done with the request: no more news, and the worker may stop.
    void EndNews() {
        if (switch_) switch_->Done();
        if (response_) response_->Detach();
    }

    // A file of the folder, or "not found".
    static void AnswerFromFolder(relay::PageAnswer& response, const PlayerRoute& route, const std::wstring& folder,
                                 FileMemory* memory) {
        try {
            if (route.kind == PlayerRouteKind::File) AnswerFromFile(response, folder, route.file, route.type, memory);
            else AnswerNotFound(response);
        } catch (const std::exception&) {
            response.Fail(E_OUTOFMEMORY);
        }
    }

    // Hands the head to the client; a client that refuses it in OnResponse ends the binding there.
    void ReportHead(IInternetProtocolSink* sink, const relay::ResponseHead& head, HRESULT& failure) {
        if (negotiate_) {
            const std::wstring raw = base::AnsiToWide(head.RawHeaders());
            LPWSTR more = nullptr;
            const HRESULT taken = negotiate_->OnResponse(head.status, raw.c_str(), nullptr, &more);
            CoTaskMemFree(more);
            if (resultReported_) return;  // aborted from inside OnResponse
            if (FAILED(taken)) {
                failure = taken;
                EndNews();
                return;
            }
        }
        headReported_ = true;
        length_ = head.contentLength.value_or(0);
        const std::wstring type = base::AnsiToWide(head.contentType.substr(0, head.contentType.find(';')));
        if (!type.empty()) sink->ReportProgress(BINDSTATUS_MIMETYPEAVAILABLE, type.c_str());
    }

    InnerUnknown inner_;
    IUnknown* outer_;
    std::shared_ptr<const PlayerSource> source_;
    ComPtr<IInternetProtocolSink> sink_;
    ComPtr<IHttpNegotiate> negotiate_;
    std::shared_ptr<relay::PageAnswer> response_;
    std::shared_ptr<SinkSwitch> switch_;
    bool headReported_ = false;
    bool dataReported_ = false;
    bool dataEnded_ = false;
    bool resultReported_ = false;
    unsigned long long reportedBytes_ = 0;
    unsigned long long length_ = 0;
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
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        return PlayerProtocol::Create(outer, iid, out, source_);
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

private:
    friend ComObject;
    ~PlayerProtocolFactory() = default;

    std::shared_ptr<const PlayerSource> source_;
};

}  // namespace

base::ComPtr<IClassFactory> CreatePlayerProtocolFactory(std::wstring folder, std::wstring host,
                                                       std::shared_ptr<relay::Relay> relay) {
    if (!relay) relay = std::make_shared<relay::Relay>(host);
    auto source = std::make_shared<const PlayerSource>(PlayerSource{std::move(folder), std::move(host), std::move(relay)});
    return base::ComPtr<IClassFactory>::Adopt(new (std::nothrow) PlayerProtocolFactory(std::move(source)));
}

}  // namespace player
