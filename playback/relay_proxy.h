// The user's proxy for the relay's requests: Internet Explorer's settings of the current user
// (a static proxy with its bypass list, an auto-configuration script, auto-detection), which a
// WinHTTP session does not inherit on its own.
#pragma once
#include <windows.h>
#include <winhttp.h>

#include <string>

namespace playback {

// How one address is reached.
struct ProxyChoice {
    std::wstring proxy;   // WinHTTP's proxy list ("host:port", "http=host:port;https=..."); empty: direct
    std::wstring bypass;  // the bypass list that goes with it
};

// "scheme://host[:port]" of an address, lower-cased: what a script's answer is kept for, and the
// server the relay's caps count per.
std::wstring OriginOf(const std::wstring& address);

// The proxy for an absolute http(s) address, as the user's settings have it: a script's answer
// (asked once per scheme and host, with bounded waits), else the static proxy with its bypass
// list, else direct. A script that cannot be had, or says DIRECT, means direct.
ProxyChoice UserProxyFor(const std::wstring& address);

// The WinHTTP session that requests through `choice` are opened on: one per proxy for the run,
// so that each keeps its own connections and its own session cookies; asynchronous
// (WINHTTP_FLAG_ASYNC), so that closing a request ends it. Null when WinHTTP cannot
// open one.
HINTERNET RelaySession(const ProxyChoice& choice);

// The User-Agent Internet Explorer 11 sends on this system (not the compatibility-mode one the
// engine reports to the program).
std::wstring InternetExplorerUserAgent();

}  // namespace playback
