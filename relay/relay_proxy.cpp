#include "relay/relay_proxy.h"

#include "relay/stream_relay.h"
#include "base/lock.h"
#include "base/thread_pool.h"

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <utility>

namespace relay {
namespace {

// Bounds a script's download and run: a slow or missing script costs one wait per host.
constexpr int kScriptTimeoutMs = 5000;
// Bounds the whole wait for a script's answer, auto-detection included (its name lookups and DHCP
// queries know no time-out of WinHTTP's). A request that waited this long goes on without the
// script; later ones for that host do not wait again, and take the answer once it came.
constexpr std::chrono::milliseconds kScriptWait{5000};

// Strings WinHTTP hands out for the caller to free with GlobalFree.
std::wstring TakeGlobalString(LPWSTR text) {
    std::wstring value = text ? text : L"";
    if (text) GlobalFree(text);
    return value;
}

struct UserSettings {
    bool autoDetect = false;
    std::wstring autoConfigUrl, proxy, bypass;
};

// Read once: the settings a user changes take effect at the program's next start, as they do
// for a running browser's open pages.
const UserSettings& Settings() {
    static const UserSettings settings = [] {
        UserSettings read;
        WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
        if (WinHttpGetIEProxyConfigForCurrentUser(&config)) {
            read.autoDetect = config.fAutoDetect != FALSE;
            read.autoConfigUrl = TakeGlobalString(config.lpszAutoConfigUrl);
            read.proxy = TakeGlobalString(config.lpszProxy);
            read.bypass = TakeGlobalString(config.lpszProxyBypass);
        }
        return read;
    }();
    return settings;
}


class Sessions {
public:
    static Sessions& Instance() {
        static Sessions* sessions = new Sessions;  // lives to the end of the process, as its handles do
        return *sessions;
    }

    HINTERNET For(const std::wstring& proxyServer, NetworkPlace place) {
        std::lock_guard<base::Lock> lock(mutex_);
        const std::wstring key = proxyServer + (place == NetworkPlace::UsersOwn ? L"\nusers-own" : L"\npublic");
        auto found = sessions_.find(key);
        if (found != sessions_.end()) return found->second;
        const std::wstring agent = InternetExplorerUserAgent();
        HINTERNET session =
            proxyServer.empty()
                ? WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                              WINHTTP_FLAG_ASYNC)
                : WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxyServer.c_str(), WINHTTP_NO_PROXY_BYPASS,
                              WINHTTP_FLAG_ASYNC);
        if (!session) return nullptr;
        WinHttpSetTimeouts(session, kRelayConnectTimeoutMs, kRelayConnectTimeoutMs, kRelayReceiveTimeoutMs,
                           kRelayReceiveTimeoutMs);
        sessions_.emplace(key, session);
        return session;
    }

    // The script's answer for an origin, asked once (on the pool); nothing when there is no script
    // to ask, or its answer did not come within the wait.
    std::optional<ProxyChoice> ScriptAnswer(const std::wstring& address) {
        const UserSettings& settings = Settings();
        if (!settings.autoDetect && settings.autoConfigUrl.empty()) return std::nullopt;
        const std::wstring origin = OriginOf(address);
        std::shared_future<std::optional<ProxyChoice>> answer;
        bool waitedOutBefore = false;
        {
            std::lock_guard<base::Lock> lock(mutex_);
            auto found = scripts_.find(origin);
            if (found == scripts_.end()) found = scripts_.emplace(origin, Ask(settings, address)).first;
            answer = found->second;
            waitedOutBefore = waitedOut_.count(origin) != 0;
        }
        // Asked outside the lock: one slow script must not hold back requests to other hosts.
        if (answer.wait_for(waitedOutBefore ? std::chrono::milliseconds(0) : kScriptWait) == std::future_status::ready)
            return answer.get();
        std::lock_guard<base::Lock> lock(mutex_);
        waitedOut_.insert(origin);
        return std::nullopt;
    }

private:
    // Starts asking the script on the pool.
    static std::shared_future<std::optional<ProxyChoice>> Ask(const UserSettings& settings, const std::wstring& address) {
        auto promise = std::make_shared<std::promise<std::optional<ProxyChoice>>>();
        std::shared_future<std::optional<ProxyChoice>> answer = promise->get_future().share();
        if (!base::RunOnThreadPool([promise, &settings, address] { promise->set_value(Instance().AskScript(settings, address)); }))
            promise->set_value(std::nullopt);
        return answer;
    }

    std::optional<ProxyChoice> AskScript(const UserSettings& settings, const std::wstring& address) {
        HINTERNET session = ScriptSession();
        if (!session) return std::nullopt;
        WINHTTP_AUTOPROXY_OPTIONS options{};
        if (settings.autoDetect) {
            options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
            options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
        }
        if (!settings.autoConfigUrl.empty()) {
            options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
            options.lpszAutoConfigUrl = settings.autoConfigUrl.c_str();
        }
        WINHTTP_PROXY_INFO info{};
        // As the documentation advises: without the user's credentials first, with them only
        // where the script's server asks for them.
        BOOL found = WinHttpGetProxyForUrl(session, address.c_str(), &options, &info);
        if (!found && GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
            options.fAutoLogonIfChallenged = TRUE;
            found = WinHttpGetProxyForUrl(session, address.c_str(), &options, &info);
        }
        if (!found) return std::nullopt;
        ProxyChoice choice;
        choice.proxy = TakeGlobalString(info.lpszProxy);
        choice.bypass = TakeGlobalString(info.lpszProxyBypass);
        if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) choice = ProxyChoice{};
        return choice;
    }

    HINTERNET ScriptSession() {
        std::lock_guard<base::Lock> lock(mutex_);
        if (!scriptSession_) {
            scriptSession_ = WinHttpOpen(InternetExplorerUserAgent().c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY,
                                         WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
            if (scriptSession_)
                WinHttpSetTimeouts(scriptSession_, kScriptTimeoutMs, kScriptTimeoutMs, kScriptTimeoutMs, kScriptTimeoutMs);
        }
        return scriptSession_;
    }

    base::Lock mutex_;
    std::map<std::wstring, HINTERNET> sessions_;
    std::map<std::wstring, std::shared_future<std::optional<ProxyChoice>>> scripts_;
    std::set<std::wstring> waitedOut_;
    HINTERNET scriptSession_ = nullptr;
};

}  // namespace

std::wstring OriginOf(const std::wstring& address) {
    const size_t scheme = address.find(L"://");
    std::wstring origin = address.substr(0, address.find_first_of(L"/?#", scheme == std::wstring::npos ? 0 : scheme + 3));
    for (wchar_t& c : origin) c = static_cast<wchar_t>(towlower(c));
    return origin;
}

ProxyChoice UserProxyFor(const std::wstring& address) {
    if (std::optional<ProxyChoice> scripted = Sessions::Instance().ScriptAnswer(address)) return *scripted;
    const UserSettings& settings = Settings();
    return {settings.proxy, settings.bypass};
}

namespace {

// "*" stands for any run of characters; case-blind, as host names are.
bool MatchesWildcard(std::wstring_view pattern, std::wstring_view text) {
    size_t p = 0, t = 0, starAt = std::wstring_view::npos, resumeAt = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == L'*') {
            starAt = p++;
            resumeAt = t;
        } else if (p < pattern.size() && towlower(pattern[p]) == towlower(text[t])) {
            ++p;
            ++t;
        } else if (starAt != std::wstring_view::npos) {
            p = starAt + 1;
            t = ++resumeAt;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') ++p;
    return p == pattern.size();
}

// The entries of a WinHTTP list: separated by semicolons or white space.
template <class Visit>
void ForEachEntry(std::wstring_view list, Visit visit) {
    size_t start = 0;
    while (start < list.size()) {
        const size_t end = std::min(list.find_first_of(L"; \t\r\n", start), list.size());
        if (end > start) visit(list.substr(start, end - start));
        start = end + 1;
    }
}

bool Bypasses(std::wstring_view bypass, std::wstring_view scheme, std::wstring_view host) {
    bool bypassed = false;
    ForEachEntry(bypass, [&](std::wstring_view entry) {
        if (bypassed) return;
        if (entry.size() == 7 && _wcsnicmp(entry.data(), L"<local>", 7) == 0) {
            bypassed = host.find(L'.') == std::wstring_view::npos && host.find(L':') == std::wstring_view::npos;
            return;
        }
        if (const size_t named = entry.find(L"://"); named != std::wstring_view::npos) {
            if (named != scheme.size() || _wcsnicmp(entry.data(), scheme.data(), named) != 0) return;
            entry.remove_prefix(named + 3);
        }
        // A port in the entry: the relay's hosts are judged by name alone, so "host:port" is taken
        // as "host" (bypassing more, never less: what is bypassed is judged by the relay itself).
        if (!entry.empty() && entry.front() != L'[') entry = entry.substr(0, entry.find(L':'));
        bypassed = MatchesWildcard(entry, host);
    });
    return bypassed;
}

}  // namespace

std::wstring ProxyServerFor(const ProxyChoice& choice, std::wstring_view scheme, std::wstring_view host) {
    std::wstring_view bare = host;
    if (bare.size() > 2 && bare.front() == L'[' && bare.back() == L']') bare = bare.substr(1, bare.size() - 2);
    if (choice.proxy.empty() || Bypasses(choice.bypass, scheme, bare)) return {};
    std::wstring_view any, forScheme;
    ForEachEntry(choice.proxy, [&](std::wstring_view entry) {
        const size_t equals = entry.find(L'=');
        if (equals == std::wstring_view::npos) {
            if (any.empty()) any = entry;
        } else if (forScheme.empty() && equals == scheme.size() && _wcsnicmp(entry.data(), scheme.data(), equals) == 0) {
            forScheme = entry.substr(equals + 1);
        }
    });
    return std::wstring(forScheme.empty() ? any : forScheme);
}

HINTERNET RelaySession(const std::wstring& proxyServer, NetworkPlace place) { return Sessions::Instance().For(proxyServer, place); }

std::wstring InternetExplorerUserAgent() {
    static const std::wstring agent = [] {
        OSVERSIONINFOW version{};
        version.dwOSVersionInfoSize = sizeof(version);
        // True figures: the manifest declares every system up to Windows 10 and 11.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        if (!GetVersionExW(&version)) version.dwMajorVersion = 10, version.dwMinorVersion = 0;
#pragma GCC diagnostic pop
        std::wstring platform;
#if defined(_WIN64)
        platform = L"; Win64; x64";
#else
        BOOL wow64 = FALSE;
        if (IsWow64Process(GetCurrentProcess(), &wow64) && wow64) platform = L"; WOW64";
#endif
        return L"Mozilla/5.0 (Windows NT " + std::to_wstring(version.dwMajorVersion) + L"." +
               std::to_wstring(version.dwMinorVersion) + platform + L"; Trident/7.0; rv:11.0) like Gecko";
    }();
    return agent;
}

}  // namespace relay
