// Stream addresses split for a connection, IPv6 literals included.
#include "relay/relay_address.h"
#include "base/text_encoding.h"

#include <gtest/gtest.h>

namespace {

// The rows pin what SplitStreamAddress fills in and leaves out: port 80 or 443 by scheme and path
// "/" where none is written, no fragment, no user name or password, and an IPv6 host without its
// brackets.
TEST(RelayAddress, StreamAddressesSplitForAConnection) {
    const struct {
        const wchar_t* address;
        bool valid;
        bool secure;
        const wchar_t* host;
        unsigned port;
        const wchar_t* path;
        // Keeps its leading "?"; an address without a query gives an empty string.
        const wchar_t* query;
    } cases[] = {
        {L"http://127.0.0.1:8080/live/a.m3u8?k=1#x", true, false, L"127.0.0.1", 8080, L"/live/a.m3u8", L"?k=1"},
        {L"HTTPS://Example.com/a", true, true, L"Example.com", 443, L"/a", L""},
        {L"http://example.com", true, false, L"example.com", 80, L"/", L""},
        {L"http://example.com?x=1", true, false, L"example.com", 80, L"/", L"?x=1"},
        {L"http://[2409:8087:1::5]/live/1.m3u8", true, false, L"2409:8087:1::5", 80, L"/live/1.m3u8", L""},
        {L"http://[2409:8087:1::5]:8486/a.ts", true, false, L"2409:8087:1::5", 8486, L"/a.ts", L""},
        {L"https://[::ffff:127.0.0.1]:443/", true, true, L"::ffff:127.0.0.1", 443, L"/", L""},
        {L"http://user:pw@127.0.0.1:81/", true, false, L"127.0.0.1", 81, L"/", L""},
        // What no connection can be made to.
        {L"http://[2409:8087:1::5/a", false}, {L"http://[]/a", false}, {L"http://[::1]x/a", false},
        {L"http://[example.com]/a", false}, {L"http://:80/a", false}, {L"http://a:0/", false}, {L"http://a:65536/", false},
        {L"http://a:8x/", false}, {L"rtp://127.0.0.11:1234", false}, {L"ftp://a/", false}, {L"http:/a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(base::WideToUtf8(c.address));
        const auto parts = relay::SplitStreamAddress(c.address);
        // A wrong verdict ends the whole test here, so the rows after it are not run.
        ASSERT_EQ(parts.has_value(), c.valid);
        // The refused rows give only their first two members, so their text pointers are null and
        // must not reach the string comparisons below.
        if (!parts) continue;
        EXPECT_EQ(parts->secure, c.secure);
        EXPECT_EQ(parts->host, c.host);
        EXPECT_EQ(parts->port, c.port);
        EXPECT_EQ(parts->path, c.path);
        EXPECT_EQ(parts->query, c.query);
    }
}

}  // namespace
