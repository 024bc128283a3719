#include "relay/stream_relay.h"

#include "relay/live_pieces.h"

#include "relay/internet_handle.h"

#include "relay/content_decoding.h"
#include "relay/cookie_jar.h"
#include "relay/playlist_rewrite.h"
#include "relay/proxy_sign_in.h"
#include "relay/relay_address.h"
#include "relay/relay_gate.h"
#include "relay/relay_proxy.h"
#include "base/lock.h"
#include "base/text_encoding.h"
#include "base/thread_pool.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

namespace relay {
namespace {

constexpr size_t kMaxPlaylistBytes = 4 * 1024 * 1024;
// Enough to tell a playlist by its start: a byte-order mark and "#EXTM3U".
constexpr size_t kPlaylistSniffBytes = 10;
constexpr DWORD kReadBytes = 64 * 1024;
// A proxy's sign-in: the credential known first (the store's, or one typed for another request),
// then what the user types at the prompt.
constexpr int kMaxPasswordTries = 2;

// One relayed request, from the gate through its redirects to the end of its body. Its steps run
// on WinHTTP's status callback (and on the thread pool, where a step may wait: the proxy's script);
// the engine's side wakes it when it has read enough, or is done. While WinHTTP holds a handle of
// it, it keeps itself alive; every entry point holds a reference of its own, so that it ends only
// after its lock is released.
class RelayRequest : public std::enable_shared_from_this<RelayRequest> {
public:
    RelayRequest(std::shared_ptr<PageAnswer> response, std::wstring upstream, std::wstring range,
                 std::shared_ptr<const PageScope> scope)
        : response_(std::move(response)),
          scope_(std::move(scope)),
          upstream_(upstream),
          address_(std::move(upstream)),
          range_(std::move(range)),
          server_(OriginOf(address_)) {}

    void Enter() {
        const std::weak_ptr<RelayRequest> weak = shared_from_this();
        response_->OnRoomOrDetach([weak] {
            if (const auto request = weak.lock()) request->Wake();
        });
        const auto self = shared_from_this();
        const std::shared_ptr<PageAnswer> response = response_;
        RelayGate::Instance().Enter({server_, [response] { return response->Abandoned(); }, [self] { self->Started(); }});
    }

private:
    enum class Stage { Waiting, Sending, FirstPiece, Playlist, Body, Done };

    // A slot of the gate is ours: the first hop is sent from the pool.
    void Started() {
        const auto self = shared_from_this();
        std::lock_guard<base::RecursiveLock> lock(mutex_);
        holdsSlot_ = true;
        stage_ = Stage::Sending;
        hopPending_ = true;
        if (!base::RunOnThreadPool([self] { self->SendHop(); })) {
            hopPending_ = false;
            Answer(502, "Bad Gateway", "no thread to relay on", "unreachable");
        }
    }

    // Opens and sends a request for address_, on a thread of the pool (the proxy's script may take
    // seconds the first time a host is asked).
    void SendHop() {
        const auto self = shared_from_this();
        std::wstring address;
        {
            std::lock_guard<base::RecursiveLock> lock(mutex_);
            hopPending_ = false;
            if (stage_ == Stage::Done) return ReleaseIfDone();
            if (response_->Abandoned()) return Close();
            address = address_;
        }
        const std::wstring wire = WireAddress(address);
        const std::optional<StreamAddressParts> split = SplitStreamAddress(wire);
        const bool cracked = split.has_value();
        const StreamAddressParts parts = split.value_or(StreamAddressParts());
        const std::wstring host = parts.host;
        const bool secure = parts.secure;
        // What may wait is settled before the lock: the proxy's script, the page's place, and the
        // name's addresses. A page on the internet has every target resolved and judged before
        // anything is sent; where the relay connects itself, it connects to an address it judged.
        std::wstring proxyServer;
        NetworkPlace place = NetworkPlace::Public;
        std::vector<std::wstring> addresses;
        bool retry = false;
        if (cracked) {
            proxyServer = ProxyServerFor(UserProxyFor(address), secure ? L"https" : L"http", host);
            place = scope_->Place();
            {
                std::lock_guard<base::RecursiveLock> lock(mutex_);
                retry = candidate_ != 0;
                if (retry) addresses = candidates_;
            }
            if (!retry && place == NetworkPlace::Public) addresses = ResolveHost(host);
        }
        std::lock_guard<base::RecursiveLock> lock(mutex_);
        if (stage_ == Stage::Done) return ReleaseIfDone();
        if (!cracked) return Unreachable(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
        host_ = host.find(L':') != std::wstring::npos ? L"[" + host + L"]" : host;
        place_ = place;
        viaProxy_ = !proxyServer.empty();
        if (IsUnsafePort(parts.port))
            return Answer(403, "Forbidden", "refused, port " + std::to_string(parts.port) + " is not for streams", "refused");
        if (!MayReach(place, host_, addresses)) return RefuseUsersOwn();
        if (!retry) candidates_ = addresses;
        // Plain http from a page on the internet goes to the judged address, the name in Host; over
        // https the name is connected (a device of the user's cannot show a valid certificate for a
        // public name, so a name that turned private since reaches no request there).
        std::wstring server = host;
        std::wstring hostHeader;
        if (!viaProxy_ && place == NetworkPlace::Public) {
            if (candidates_.empty()) return Unreachable(ERROR_WINHTTP_NAME_NOT_RESOLVED);
            if (!secure) {
                server = candidates_[std::min(candidate_, candidates_.size() - 1)];
                hostHeader = L"Host: " + host_;
                if (parts.port != INTERNET_DEFAULT_HTTP_PORT) hostHeader += L":" + std::to_wstring(parts.port);
            }
        }
        // An IPv6 literal is connected without its brackets; the server reads it with them.
        if (hostHeader.empty() && !viaProxy_ && host_ != host) {
            hostHeader = L"Host: " + host_;
            if (parts.port != (secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT)) hostHeader += L":" + std::to_wstring(parts.port);
        }
        const HINTERNET session = RelaySession(proxyServer, place);
        cookieTarget_.secure = secure;
        cookieTarget_.host = base::WideToUtf8(HostOfAuthority(host_));
        cookieTarget_.path = base::WideToUtf8(parts.path);
        const std::wstring path = parts.path + parts.query;
        if (!session) return Unreachable(GetLastError());
        connection_ = InternetHandle(WinHttpConnect(session, server.c_str(), static_cast<INTERNET_PORT>(parts.port), 0));
        if (!connection_) return Unreachable(GetLastError());
        // The path goes out as the page wrote it: no second escaping.
        request_ = InternetHandle(WinHttpOpenRequest(connection_.Get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                                     WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                     (secure ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE |
                                                         WINHTTP_FLAG_ESCAPE_DISABLE_QUERY));
        const HINTERNET request = request_.Get();
        if (!request) return Unreachable(GetLastError());
        // From here on WinHTTP tells this object of the request until its handle is closed.
        DWORD_PTR context = reinterpret_cast<DWORD_PTR>(this);
        WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context));
        if (WinHttpSetStatusCallback(request, &RelayRequest::OnStatus,
                                     WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                                         WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER,
                                     0) == WINHTTP_INVALID_STATUS_CALLBACK)
            return Unreachable(GetLastError());
        if (openHandles_++ == 0) self_ = self;
        // Only the request's own time-outs bound it everywhere (some WinHTTPs ignore the session's);
        // the wait for the whole head of the answer has a bound of its own (90 s unless set).
        WinHttpSetTimeouts(request, kRelayConnectTimeoutMs, kRelayConnectTimeoutMs, kRelayReceiveTimeoutMs,
                           kRelayReceiveTimeoutMs);
        DWORD headWait = kRelayReceiveTimeoutMs;
        WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headWait, sizeof(headWait));
        // Redirects are followed here, one by one, so that each target is judged and the address a
        // playlist was found at is known.
        DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof(never));
        // Nothing of the user's goes to stream servers: no sign-in with the user's credentials. The
        // relay's own cookies (kept in memory for the run, as a browser keeps them) do go back, as
        // servers that hand one out with a playlist want it with the segments; WinHTTP's are off.
        DWORD noAutomaticSignIn = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
        WinHttpSetOption(request, WINHTTP_OPTION_AUTOLOGON_POLICY, &noAutomaticSignIn, sizeof(noAutomaticSignIn));
        DWORD noCookies = WINHTTP_DISABLE_COOKIES;
        WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &noCookies, sizeof(noCookies));
        const std::string cookies = CookieJar::OfRun().HeaderFor(cookieTarget_, std::time(nullptr));
        if (!cookies.empty() && !WinHttpAddRequestHeaders(request, base::Utf8ToWide("Cookie: " + cookies).c_str(),
                                                          static_cast<DWORD>(-1L), WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
            return Unreachable(GetLastError());
        if (!hostHeader.empty() &&
            !WinHttpAddRequestHeaders(request, hostHeader.c_str(), static_cast<DWORD>(-1L), WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
            return Unreachable(GetLastError());
        // Every header lives on the request, so that a request sent again (signed in to the proxy)
        // carries them as well.
        if (!range_.empty() && !WinHttpAddRequestHeaders(request, range_.c_str(), static_cast<DWORD>(-1L),
                                                         WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
            return Unreachable(GetLastError());
        // What the channel's list asks of its requests, on every one (each hop of a redirect too).
        for (const std::wstring& line : ChannelOptionLines(scope_->Options())) {
            if (!WinHttpAddRequestHeaders(request, line.c_str(), static_cast<DWORD>(-1L), WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
                return Unreachable(GetLastError());
        }
        proxyServer_ = proxyServer;
        if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, context))
            return Unreachable(GetLastError());
    }

    static void CALLBACK OnStatus(HINTERNET handle, DWORD_PTR context, DWORD status, void* information, DWORD length) {
        if (context) reinterpret_cast<RelayRequest*>(context)->Status(handle, status, information, length);
    }

    void Status(HINTERNET handle, DWORD status, void* information, DWORD length) {
        const auto self = shared_from_this();  // self_ still holds it: this handle is not closed yet
        std::lock_guard<base::RecursiveLock> lock(mutex_);
        if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
            --openHandles_;
            return ReleaseIfDone();
        }
        if (handle != request_.Get() || stage_ == Stage::Done) return;  // a request already closed
        switch (status) {
        case WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER:
            // A second look where WinHTTP resolved the name itself (https): the address was judged
            // before, so this only matters for a name that turned private since, whose device
            // cannot complete the TLS handshake anyway. Through a proxy this is the proxy's address.
            if (!viaProxy_ && information && !MayReach(place_, host_, {static_cast<const wchar_t*>(information)}))
                RefuseUsersOwn();
            break;
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
            if (!WinHttpReceiveResponse(handle, nullptr)) Unreachable(GetLastError());
            break;
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
            OnHeaders();
            break;
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: {
            const DWORD bytes = status == WINHTTP_CALLBACK_STATUS_READ_COMPLETE ? length
                                : information                                 ? *static_cast<DWORD*>(information)
                                                                              : 0;
            // A step that completes inside its own call is taken up by that call's caller.
            if (inCall_) {
                completedInline_ = true;
                inlineBytes_ = bytes;
            } else if (status == WINHTTP_CALLBACK_STATUS_READ_COMPLETE ? OnRead(bytes) : TakeAvailable(bytes)) {
                ReadOn();
            }
            break;
        }
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
            Unreachable(information ? static_cast<WINHTTP_ASYNC_RESULT*>(information)->dwError : ERROR_WINHTTP_INTERNAL_ERROR);
            break;
        default:
            break;
        }
    }

    void OnHeaders() {
        const HINTERNET request = request_.Get();
        DWORD status = 0, size = sizeof(status);
        WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                            &status, &size, WINHTTP_NO_HEADER_INDEX);
        if (status == 407) return SignInToProxy();
        // A credential typed at the prompt was taken: saved, where the user asked for that.
        if (proxyCredential_ && std::exchange(proxyCredential_->asked, false)) ConfirmProxyCredential(proxyServer_, true);
        TakeCookies();
        const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        if (const auto location = redirect ? QueryText(request, WINHTTP_QUERY_LOCATION) : std::nullopt) {
            if (redirects_ == kRelayMaxRedirects) return Unreachable(ERROR_WINHTTP_REDIRECT_FAILED);
            ++redirects_;
            candidates_.clear();
            candidate_ = 0;
            triedLogon_ = false;
            passwordTries_ = 0;
            proxyCredential_.reset();
            address_ = base::Utf8ToWide(AbsoluteAddress(base::WideToUtf8(*location), base::WideToUtf8(address_)));
            CloseHop();
            hopPending_ = true;
            const auto self = shared_from_this();
            if (!base::RunOnThreadPool([self] { self->SendHop(); })) {
                hopPending_ = false;
                Unreachable(ERROR_NOT_ENOUGH_MEMORY);
            }
            return;
        }
        // Nothing is asked for in any encoding, yet servers compress anyway: gzip and deflate are
        // decoded as browsers decode them; bytes in any other encoding are not passed on.
        encoding_ = base::WideToUtf8(QueryText(request, WINHTTP_QUERY_CONTENT_ENCODING).value_or(L""));
        bool known = true;
        decoder_ = ContentDecoder::For(encoding_, known);
        if (!known)
            return Answer(502, "Bad Gateway", "the server sent an encoding that was not asked for: " + encoding_, "unreachable");
        head_.status = status;
        head_.reason = base::WideToUtf8(QueryText(request, WINHTTP_QUERY_STATUS_TEXT).value_or(L""));
        head_.otherHeaders = "X-Content-Type-Options: nosniff\r\n";
        upstreamType_ = base::WideToUtf8(QueryText(request, WINHTTP_QUERY_CONTENT_TYPE).value_or(L""));
        if (const auto contentRange = QueryText(request, WINHTTP_QUERY_CONTENT_RANGE))
            head_.otherHeaders += "Content-Range: " + base::WideToUtf8(*contentRange) + "\r\n";
        const auto length = QueryText(request, WINHTTP_QUERY_CONTENT_LENGTH);
        // A decoded body has a length of its own, known only at its end.
        if (length && !decoder_) upstreamLength_ = std::wcstoull(length->c_str(), nullptr, 10);
        buffer_.resize(kReadBytes);
        // The first piece decides what a successful answer is when neither its type nor its name
        // says it is a playlist: "#EXTM3U" at its start. An error page at a playlist's address is
        // passed on as it is.
        if (status >= 200 && status < 300) {
            stage_ = Stage::FirstPiece;
        } else {
            AnswerAsBytes();
            stage_ = Stage::Body;
        }
        ReadOn();
    }

    // The proxy asks for sign-in: with the user's logon where it takes that (once per request),
    // else with a user name and password (the store's, or the user's at the prompt).
    void SignInToProxy() {
        const HINTERNET request = request_.Get();
        DWORD supported = 0, first = 0, target = 0;
        if (!viaProxy_ || !WinHttpQueryAuthSchemes(request, &supported, &first, &target) || target != WINHTTP_AUTH_TARGET_PROXY)
            return RefusedByProxy();
        if (proxyCredential_ && std::exchange(proxyCredential_->asked, false)) ConfirmProxyCredential(proxyServer_, false);
        if (!triedLogon_ && (supported & (WINHTTP_AUTH_SCHEME_NEGOTIATE | WINHTTP_AUTH_SCHEME_NTLM))) {
            triedLogon_ = true;
            // The documented route to the logon's credentials: none given, and a policy that lets
            // WinHTTP use them. Only the proxy's challenge is answered here; a server's 401 is
            // passed on to the page as it is.
            DWORD anyServer = WINHTTP_AUTOLOGON_SECURITY_LEVEL_LOW;
            const DWORD scheme = supported & WINHTTP_AUTH_SCHEME_NEGOTIATE ? WINHTTP_AUTH_SCHEME_NEGOTIATE : WINHTTP_AUTH_SCHEME_NTLM;
            if (WinHttpSetOption(request, WINHTTP_OPTION_AUTOLOGON_POLICY, &anyServer, sizeof(anyServer)) &&
                WinHttpSetCredentials(request, WINHTTP_AUTH_TARGET_PROXY, scheme, nullptr, nullptr, nullptr))
                return SendAgain();
        }
        const DWORD scheme = supported & WINHTTP_AUTH_SCHEME_DIGEST  ? WINHTTP_AUTH_SCHEME_DIGEST
                             : supported & WINHTTP_AUTH_SCHEME_BASIC ? WINHTTP_AUTH_SCHEME_BASIC
                                                                     : 0;
        if (!scheme || passwordTries_ == kMaxPasswordTries) return RefusedByProxy();
        ++passwordTries_;
        // The store and the prompt may take long: asked on the pool, the request kept meanwhile.
        hopPending_ = true;
        const auto self = shared_from_this();
        const std::optional<ProxyCredential> rejected = proxyCredential_;
        const std::wstring proxy = proxyServer_;
        if (!base::RunOnThreadPool([self, scheme, rejected, proxy] {
                std::optional<ProxyCredential> credential = ProxyCredentialFor(proxy, rejected);
                self->SignInWith(scheme, std::move(credential));
            })) {
            hopPending_ = false;
            RefusedByProxy();
        }
    }

    void SignInWith(DWORD scheme, std::optional<ProxyCredential> credential) {
        const auto self = shared_from_this();
        std::lock_guard<base::RecursiveLock> lock(mutex_);
        hopPending_ = false;
        if (stage_ == Stage::Done) return ReleaseIfDone();
        proxyCredential_ = std::move(credential);
        if (!proxyCredential_ || !WinHttpSetCredentials(request_.Get(), WINHTTP_AUTH_TARGET_PROXY, scheme,
                                                        proxyCredential_->user.c_str(), proxyCredential_->password.c_str(), nullptr))
            return RefusedByProxy();
        SendAgain();
    }

    void SendAgain() {
        DWORD_PTR context = reinterpret_cast<DWORD_PTR>(this);
        if (!WinHttpSendRequest(request_.Get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, context))
            Unreachable(GetLastError());
    }

    void RefusedByProxy() { Answer(502, "Bad Gateway", "the proxy refused the request (407)", "proxy-refused"); }

    // Every Set-Cookie of the answer, a redirect's included, goes to the jar for this hop's address.
    void TakeCookies() {
        for (DWORD index = 0;;) {
            const DWORD asked = index;
            const auto cookie = QueryText(request_.Get(), WINHTTP_QUERY_SET_COOKIE, WINHTTP_HEADER_NAME_BY_INDEX, &index);
            if (!cookie || index == asked) break;
            CookieJar::OfRun().Take(base::WideToUtf8(*cookie), cookieTarget_, std::time(nullptr));
        }
    }

    // Takes a piece of the body as read (none: its end); true when the next one should be read now.
    bool OnRead(DWORD bytes) {
        std::string_view piece(buffer_.data(), bytes);
        if (decoder_ && bytes != 0) {
            decoded_.clear();
            switch (decoder_->Decode(piece, decoded_)) {
            case ContentDecoder::Result::TooLarge:
                Answer(502, "Bad Gateway", "the answer decodes to more than " + std::to_string(kMaxDecodedBytes) + " bytes", "refused");
                return false;
            case ContentDecoder::Result::Broken:
                Answer(502, "Bad Gateway", "the server's " + encoding_ + " answer cannot be decoded", "unreachable");
                return false;
            default:
                break;
            }
            if (decoded_.empty()) return true;
            piece = decoded_;
        }
        return TakePiece(piece);
    }

    // Takes a piece of the body as the server meant it (empty: its end); true when the next one
    // should be read now.
    bool TakePiece(std::string_view piece) {
        const bool end = piece.empty();
        switch (stage_) {
        case Stage::FirstPiece: {
            // A playlist is told by its first bytes however the server cuts its answer: they are
            // held until there are enough to tell, or the answer ends.
            text_.append(piece);
            const std::string address = base::WideToUtf8(address_);
            if (!end && text_.size() < kPlaylistSniffBytes && !IsPlaylistAnswer(upstreamType_, address, "")) return true;
            if (IsPlaylistAnswer(upstreamType_, address, text_)) {
                // Nothing relayed may run as script or show as a page: playlists go out as playlists,
                // everything else as bytes.
                head_.contentType = "application/vnd.apple.mpegurl";
                head_.otherHeaders += "Cache-Control: no-cache\r\n";
                stage_ = Stage::Playlist;
                return !end || AnswerPlaylist();
            }
            // An answer without an end that is live MPEG-TS or FLV says so: a page cannot read it as
            // it arrives, and asks for its pieces instead.
            if (const char* kind = LiveKindName(LiveKindOf(text_)); *kind && !upstreamLength_ && head_.status == 200)
                head_.otherHeaders += std::string("X-Velmo-Stream: ") + kind + "\r\n";
            AnswerAsBytes();
            stage_ = Stage::Body;
            const std::string held = std::exchange(text_, {});
            if (end) {
                response_->Append(held.data(), held.size());
                return EndBody();
            }
            return Deliver(held.data(), held.size());
        }
        case Stage::Playlist: {
            if (end) return AnswerPlaylist();
            text_.append(piece);
            if (text_.size() <= kMaxPlaylistBytes) return true;
            // No playlist a player could use: passed on as it is.
            response_->Answer(head_);
            stage_ = Stage::Body;
            const std::string whole = std::exchange(text_, {});
            return Deliver(whole.data(), whole.size());
        }
        case Stage::Body:
            return !end ? Deliver(piece.data(), piece.size()) : EndBody();
        default:
            return false;
        }
    }

    // Asks for the body piece by piece until a step is left pending, the response has no room, or
    // the request ends. Each piece is what has arrived (WinHttpQueryDataAvailable), never a read
    // that waits to fill the buffer: a request closed under a slow server then ends at its next
    // bytes wherever closing does not end it at once.
    void ReadOn() {
        while (stage_ != Stage::Done && !paused_) {
            if (!Step([this] { return WinHttpQueryDataAvailable(request_.Get(), nullptr); })) return;
            if (!TakeAvailable(inlineBytes_)) return;
        }
    }

    // Reads what is available; true when the next piece should be asked for now.
    bool TakeAvailable(DWORD available) {
        if (available == 0) return OnRead(0);  // the end of the body
        const DWORD size = std::min<DWORD>(available, kReadBytes);
        return Step([this, size] { return WinHttpReadData(request_.Get(), buffer_.data(), size, nullptr); }) &&
               OnRead(inlineBytes_);
    }

    // Makes one asynchronous call; true when it completed inside the call (its bytes in
    // inlineBytes_), false when it is pending or failed (then the request is answered).
    template <class Call>
    bool Step(Call call) {
        inCall_ = true;
        completedInline_ = false;
        const BOOL started = call();
        inCall_ = false;
        if (!started) {
            Unreachable(GetLastError());
            return false;
        }
        return completedInline_;
    }

    // Hands body bytes on; true when the next piece should be read now. Where the engine has
    // enough unread, reading pauses until it wakes the request.
    bool Deliver(const char* data, size_t size) {
        if (!response_->Append(data, size)) {
            paused_ = true;
            return false;
        }
        if (!response_->Abandoned()) return true;
        Close();
        return false;
    }

    void AnswerAsBytes() {
        head_.contentType = "application/octet-stream";
        head_.contentLength = upstreamLength_;
        response_->Answer(head_);
    }

    // The whole playlist is in: answered rewritten. Returns false (nothing more to read).
    bool AnswerPlaylist() {
        std::string rewritten;
        const RewriteOutcome outcome = RewritePlaylist(text_, base::WideToUtf8(address_), rewritten);
        if (outcome == RewriteOutcome::TooLarge) {
            Answer(502, "Bad Gateway", "the playlist is too large to relay", "refused");
            return false;
        }
        if (outcome == RewriteOutcome::Rewritten) text_ = std::move(rewritten);
        head_.contentLength = text_.size();
        response_->AnswerWhole(std::move(head_), text_);
        text_.clear();
        Close();
        return false;
    }

    // Returns false (nothing more to read).
    bool EndBody() {
        response_->End();
        Close();
        return false;
    }

    // The engine read enough to make room again, or is done with the request.
    void Wake() {
        const auto self = shared_from_this();
        std::lock_guard<base::RecursiveLock> lock(mutex_);
        if (stage_ == Stage::Done || stage_ == Stage::Waiting) return;
        if (response_->Abandoned()) return Close();
        if (paused_) {
            paused_ = false;
            ReadOn();
        }
    }

    // The relay's own answer, ending the request.
    void Answer(unsigned status, const char* reason, const std::string& why, const char* verdict) {
        if (stage_ == Stage::Body) {
            // The head went out already: the body breaks off.
            response_->Fail(HRESULT_FROM_WIN32(ERROR_WINHTTP_CONNECTION_ERROR));
        } else {
            ResponseHead head;
            head.status = status;
            head.reason = reason;
            head.contentType = "text/plain; charset=utf-8";
            head.otherHeaders =
                std::string("Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nX-Velmo-Relay: ") + verdict + "\r\n";
            const std::string body = "relay: " + why + "\n";
            head.contentLength = body.size();
            response_->AnswerWhole(std::move(head), body);
        }
        Close();
    }

    void RefuseUsersOwn() {
        Answer(403, "Forbidden", "refused, " + base::WideToUtf8(host_) + " is on the user's own network and the stream is not",
               "refused");
    }

    void Unreachable(DWORD error) {
        // A name with several addresses: the next one is tried where one cannot be connected.
        if (!viaProxy_ && stage_ == Stage::Sending && error == ERROR_WINHTTP_CANNOT_CONNECT && candidate_ + 1 < candidates_.size()) {
            ++candidate_;
            CloseHop();
            hopPending_ = true;
            const auto self = shared_from_this();
            if (base::RunOnThreadPool([self] { self->SendHop(); })) return;
            hopPending_ = false;
        }
        const std::string where = base::WideToUtf8(upstream_);
        // Through a proxy, WinHTTP connects to the proxy alone: a connection that fails is the proxy's.
        if (viaProxy_ && (error == ERROR_WINHTTP_CANNOT_CONNECT || error == ERROR_WINHTTP_NAME_NOT_RESOLVED ||
                          error == ERROR_WINHTTP_CONNECTION_ERROR))
            Answer(502, "Bad Gateway", "the proxy cannot be reached (error " + std::to_string(error) + ")", "proxy-unreachable");
        // Windows says ERROR_WINHTTP_TIMEOUT; Wine passes the socket's WSAETIMEDOUT on.
        else if (error == ERROR_WINHTTP_TIMEOUT || error == WSAETIMEDOUT || error == ERROR_TIMEOUT)
            Answer(504, "Gateway Timeout", "no answer in time from " + where, "unreachable");
        else if (error == ERROR_WINHTTP_REDIRECT_FAILED)
            Answer(502, "Bad Gateway", "more than " + std::to_string(kRelayMaxRedirects) + " redirects", "unreachable");
        else
            Answer(502, "Bad Gateway", "cannot reach " + where + " (error " + std::to_string(error) + ")", "unreachable");
    }

    // Closes the current hop's handles; WinHTTP ends what is in progress on them.
    void CloseHop() {
        request_.Close();
        connection_.Close();
    }

    void Close() {
        stage_ = Stage::Done;
        paused_ = false;
        CloseHop();
        ReleaseIfDone();
    }

    // Once WinHTTP holds nothing of this request and nothing more will be sent, its slot goes to
    // the next request and it stops keeping itself alive.
    void ReleaseIfDone() {
        if (stage_ != Stage::Done || openHandles_ != 0 || hopPending_) return;
        std::vector<char>().swap(buffer_);
        if (std::exchange(holdsSlot_, false)) RelayGate::Instance().Leave(server_);
        self_.reset();
    }

    base::RecursiveLock mutex_;
    const std::shared_ptr<PageAnswer> response_;
    const std::shared_ptr<const PageScope> scope_;
    NetworkPlace place_ = NetworkPlace::Public;  // of the page, once decided
    std::vector<std::wstring> candidates_;       // the judged addresses of the current hop's host
    size_t candidate_ = 0;                       // the one being tried
    const std::wstring upstream_;
    std::wstring address_;  // of the current hop
    std::wstring host_;     // of the current hop, as written (IPv6 in brackets)
    const std::wstring range_;
    const std::wstring server_;
    Stage stage_ = Stage::Waiting;
    bool holdsSlot_ = false;
    bool hopPending_ = false;
    bool viaProxy_ = false;
    int redirects_ = 0;
    InternetHandle connection_;
    InternetHandle request_;  // closed first
    size_t openHandles_ = 0;
    std::shared_ptr<RelayRequest> self_;
    ResponseHead head_;
    std::string upstreamType_;
    std::optional<unsigned long long> upstreamLength_;
    std::vector<char> buffer_;
    CookieTarget cookieTarget_;               // the current hop, as cookies see it
    std::wstring proxyServer_;                // the current hop's proxy, if any
    bool triedLogon_ = false;
    int passwordTries_ = 0;
    std::optional<ProxyCredential> proxyCredential_;  // the last one given to the proxy
    std::string encoding_;                    // the answer's Content-Encoding
    std::unique_ptr<ContentDecoder> decoder_;  // where it is one to decode
    std::string decoded_;                     // the last piece, decoded
    std::string text_;  // the first bytes, or the playlist so far
    bool paused_ = false;
    bool inCall_ = false;
    bool completedInline_ = false;
    DWORD inlineBytes_ = 0;
};

}  // namespace

std::wstring WireAddress(const std::wstring& address) {
    const std::string utf8 = base::WideToUtf8(address);
    std::wstring wire;
    wire.reserve(utf8.size());
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : utf8) {
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' || c == '{' ||
            c == '|' || c == '}') {
            wire += L'%';
            wire += static_cast<wchar_t>(kHex[c >> 4]);
            wire += static_cast<wchar_t>(kHex[c & 15]);
        } else {
            wire += static_cast<wchar_t>(c);
        }
    }
    return wire;
}

std::wstring RangeLine(const std::wstring& headers) {
    size_t start = 0;
    while (start < headers.size()) {
        size_t end = headers.find(L"\r\n", start);
        if (end == std::wstring::npos) end = headers.size();
        const std::wstring line = headers.substr(start, end - start);
        if (line.size() > 6 && _wcsnicmp(line.c_str(), L"Range:", 6) == 0) return line + L"\r\n";
        start = end + 2;
    }
    return {};
}

std::vector<std::wstring> ChannelOptionLines(const base::ChannelOptions& options) {
    std::vector<std::wstring> lines;
    const struct {
        const wchar_t* name;
        const std::string& value;
    } fields[] = {{L"Referer: ", options.referer}, {L"User-Agent: ", options.userAgent}, {L"Origin: ", options.origin}};
    for (const auto& field : fields) {
        if (field.value.empty()) continue;
        std::wstring line = field.name;
        for (const char c : field.value) {
            const unsigned char byte = static_cast<unsigned char>(c);
            if (byte < 0x80) {
                line += static_cast<wchar_t>(byte);
            } else {
                static const wchar_t kHex[] = L"0123456789ABCDEF";
                line += L'%';
                line += kHex[byte >> 4];
                line += kHex[byte & 15];
            }
        }
        lines.push_back(line);
    }
    return lines;
}

void RelayFromStreamServer(std::shared_ptr<PageAnswer> response, const std::wstring& upstream,
                           const std::wstring& requestHeaders, std::shared_ptr<const PageScope> scope) {
    std::make_shared<RelayRequest>(std::move(response), upstream, RangeLine(requestHeaders), std::move(scope))->Enter();
}

}  // namespace relay
