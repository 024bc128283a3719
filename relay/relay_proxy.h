// The user's proxy for the relay's requests: Internet Explorer's settings of the current user
// (a static proxy with its bypass list, an auto-configuration script, auto-detection), which a
// WinHTTP session does not inherit on its own.
#pragma once
#include <windows.h>
#include <winhttp.h>

#include "relay/relay_targets.h"

#include <string>
#include <string_view>

namespace relay {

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

// The one proxy server a request for `scheme`://`host` goes through under `choice`, as WinHTTP reads
// a proxy list ("server", "http=server;https=server") and its bypass list (wildcards, "<local>"
// for names without a dot); empty when the request goes direct. Deciding it here, rather than
// handing WinHTTP the lists, is what lets the relay know which requests it connects itself.
std::wstring ProxyServerFor(const ProxyChoice& choice, std::wstring_view scheme, std::wstring_view host);

// The WinHTTP session that requests through `proxyServer` (empty: direct) for pages of `place` are
// opened on: one per proxy and place for the run, so that a connection kept alive for a page of
// the user's own network never carries a request of a page on the internet; asynchronous
// (WINHTTP_FLAG_ASYNC), so that closing a request ends it. Null when WinHTTP cannot open one.
HINTERNET RelaySession(const std::wstring& proxyServer, NetworkPlace place);

// The User-Agent Internet Explorer 11 sends on this system (not the compatibility-mode one the
// engine reports to the program).
std::wstring InternetExplorerUserAgent();

}  // namespace relay
