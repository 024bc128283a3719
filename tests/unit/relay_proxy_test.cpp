// Which requests of the relay go through the user's proxy, and which the relay connects itself.
#include "relay/relay_proxy.h"
#include "base/text_encoding.h"

#include <gtest/gtest.h>

namespace {

// A plain proxy entry serves both schemes. An entry with a scheme serves that scheme alone; the
// other falls back to a plain entry or goes direct: from "https=secure:443 any:3128" an http
// request gets any:3128.
TEST(RelayProxy, TheProxyOfARequestIsReadFromTheListsAsWinHttpReadsThem) {
    const struct {
        const wchar_t* proxy;
        // Entries match the whole host without regard to case: "*.corp" takes cam.CORP but not
        // corp.example. "<local>" takes a name without dots, such as router, but not the literal
        // [fd00::1].
        const wchar_t* bypass;
        const wchar_t* scheme;
        const wchar_t* host;
        const wchar_t* server;  // empty: direct
    } cases[] = {
        {L"", L"", L"http", L"cdn.example", L""},
        {L"proxy:8080", L"", L"http", L"cdn.example", L"proxy:8080"},
        {L"proxy:8080", L"", L"https", L"router", L"proxy:8080"},
        {L"proxy:8080", L"<local>", L"http", L"router", L""},
        {L"proxy:8080", L"<LOCAL>", L"http", L"cdn.example", L"proxy:8080"},
        {L"proxy:8080", L"<local>", L"http", L"[fd00::1]", L"proxy:8080"},
        {L"proxy:8080", L"*.corp; 192.168.*", L"http", L"cam.CORP", L""},
        {L"proxy:8080", L"*.corp;127.0.*", L"http", L"127.0.0.7", L""},
        {L"proxy:8080", L"*.corp;127.0.*", L"http", L"corp.example", L"proxy:8080"},
        {L"proxy:8080", L"https://*.tv", L"http", L"live.tv", L"proxy:8080"},
        {L"proxy:8080", L"https://*.tv", L"https", L"live.tv", L""},
        {L"proxy:8080", L"nas:5000", L"http", L"nas", L""},
        {L"http=web:80;https=secure:443", L"", L"https", L"cdn.example", L"secure:443"},
        {L"http=web:80", L"", L"https", L"cdn.example", L""},
        {L"https=secure:443 any:3128", L"", L"http", L"cdn.example", L"any:3128"},
    };
    for (const auto& c : cases) {
        // The first operand has to be a std::wstring, because two wide-character pointers cannot
        // be added.
        SCOPED_TRACE(base::WideToUtf8(std::wstring(c.proxy) + L" | " + c.bypass + L" | " + c.scheme + L"://" + c.host));
        EXPECT_EQ(relay::ProxyServerFor({c.proxy, c.bypass}, c.scheme, c.host), c.server);
    }
}

}  // namespace
