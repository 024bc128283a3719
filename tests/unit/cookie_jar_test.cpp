// The relay's cookies against RFC 6265: which servers get which cookie back, and for how long.
#include "relay/cookie_jar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace {

using relay::CookieTarget;

// "http://host/path" or "https://..." as cookies see it.
CookieTarget At(const std::string& address) {
    CookieTarget target;
    target.secure = address.rfind("https://", 0) == 0;
    const std::string rest = address.substr(target.secure ? 8 : 7);
    const size_t slash = rest.find('/');
    target.host = rest.substr(0, slash);
    // The query is cut off, as cookies match on the path alone. Without a "?" the count is far
    // larger than the rest, and substr then stops at the end of the string.
    target.path = slash == std::string::npos ? "/" : rest.substr(slash, rest.find('?') - slash);
    return target;
}

// A fixed time keeps the results independent of the clock. It has to stay between the dates the
// cases use, after the Expires of 2015 and before that of 2050.
constexpr std::time_t kNow = 1800000000;  // January 2027

// Each case sets one cookie at one address and asks for the header at another. A refused cookie
// and one that merely does not match look the same here: both give an empty header.
TEST(CookieJar, CookiesGoBackWhereRfc6265SendsThem) {
    const struct {
        const char* what;
        const char* setAt;
        const char* setCookie;
        const char* askedAt;
        // Seconds after the cookie was set. With Max-Age=60 it is still sent at 59 and gone at 60,
        // so the end is exclusive. Twenty years on top of kNow make 2430720000, more than a signed
        // 32-bit time can hold, and the cookie must still be kept.
        std::time_t later;
        const char* sent;
    } cases[] = {
        {"host-only to its host", "http://a.example/live/index.m3u8", "k=1", "http://a.example/live/seg.ts", 0, "k=1"},
        {"host-only not to a subdomain", "http://a.example/", "k=1", "http://cdn.a.example/", 0, ""},
        {"host-only not to a name that ends alike", "http://a.example/", "k=1", "http://ba.example/", 0, ""},
        {"domain to subdomains", "http://a.example/", "k=1; Domain=.A.Example", "http://cdn.a.example/x", 0, "k=1"},
        {"domain not to a name that ends alike", "http://a.example/", "k=1; Domain=a.example", "http://ba.example/", 0, ""},
        {"a domain the host is not under", "http://a.example/", "k=1; Domain=b.example", "http://b.example/", 0, ""},
        {"a whole top-level domain", "http://a.example/", "k=1; Domain=example", "http://b.example/", 0, ""},
        {"an address's domain is itself only", "http://127.0.0.1/", "k=1; Domain=0.0.1", "http://127.0.0.1/", 0, ""},
        {"default path: the directory", "http://a.example/live/index.m3u8", "k=1", "http://a.example/other/seg.ts", 0, ""},
        {"path prefix on a slash", "http://a.example/", "k=1; Path=/live", "http://a.example/live/seg.ts", 0, "k=1"},
        {"path prefix not mid-name", "http://a.example/", "k=1; Path=/live", "http://a.example/lively/seg.ts", 0, ""},
        {"a path not absolute: the default", "http://a.example/x/y", "k=1; Path=live", "http://a.example/x/z", 0, "k=1"},
        {"Secure only over https", "https://a.example/", "k=1; Secure", "http://a.example/", 0, ""},
        {"Secure over https", "https://a.example/", "k=1; Secure", "https://a.example/", 0, "k=1"},
        {"Secure set over http is dropped", "http://a.example/", "k=1; Secure", "https://a.example/", 0, ""},
        {"Max-Age keeps it", "http://a.example/", "k=1; Max-Age=60", "http://a.example/", 59, "k=1"},
        {"a Max-Age of twenty years keeps it", "http://a.example/", "k=1; Max-Age=630720000", "http://a.example/", 86400, "k=1"},
        {"Max-Age ends it", "http://a.example/", "k=1; Max-Age=60", "http://a.example/", 60, ""},
        {"Max-Age wins over Expires", "http://a.example/", "k=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=60",
         "http://a.example/", 1, "k=1"},
        {"Expires in the past", "http://a.example/", "k=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT", "http://a.example/", 0, ""},
        {"Expires ahead", "http://a.example/", "k=1; expires=Sat, 01-Jan-2050 00:00:00 GMT", "http://a.example/", 86400, "k=1"},
        {"no name", "http://a.example/", "=1", "http://a.example/", 0, ""},
        {"no pair", "http://a.example/", "k", "http://a.example/", 0, ""},
        {"a control character", "http://a.example/", "k=1\r\nX-Evil: 1", "http://a.example/", 0, ""},
        {"too large", "http://a.example/", ("k=" + std::string(5000, 'v')).c_str(), "http://a.example/", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new jar for every case, since many share a host and a cookie left over from one would
        // show up in the next.
        relay::CookieJar jar;
        jar.Take(c.setCookie, At(c.setAt), kNow);
        EXPECT_EQ(jar.HeaderFor(At(c.askedAt), kNow + c.later), c.sent);
    }
}

// A cookie is known by its name, domain and path together. Both k cookies say Path=/, so the
// second takes the place of the first.
TEST(CookieJar, ASecondCookieOfTheSameNameReplacesOrDeletesTheFirst) {
    relay::CookieJar jar;
    const CookieTarget site = At("http://a.example/live/x");
    jar.Take("k=1; Path=/", site, kNow);
    jar.Take("k=2; Path=/", site, kNow);
    jar.Take("deep=3; Path=/live", site, kNow);
    EXPECT_EQ(jar.HeaderFor(site, kNow), "deep=3; k=2");  // longer paths first
    // Path=/ has to be repeated here: without it the path would default to /live, which names a
    // different cookie, and k=2 would stay.
    jar.Take("k=; Max-Age=0; Path=/", site, kNow);
    EXPECT_EQ(jar.HeaderFor(site, kNow), "deep=3");
    // A domain's cookies are bounded: the one used longest ago goes first.
    for (size_t i = 0; i <= relay::kMaxCookiesPerDomain; ++i) jar.Take("n" + std::to_string(i) + "=v", site, kNow);
    // The loop above set one cookie more than the bound, so deep, which was there before them,
    // must have gone. It also means that n50 is set only while the bound is at least 50.
    const std::string header = jar.HeaderFor(site, kNow);
    EXPECT_EQ(header.find("deep=3"), std::string::npos);
    EXPECT_NE(header.find("n50=v"), std::string::npos);
}

TEST(CookieJar, DatesAreReadInTheFormsServersWrite) {
    const struct {
        const char* text;
        // No value means that the text must be refused. The type is long long because 3150953377,
        // the date in 2069, is beyond 2147483647, the most a signed 32-bit time_t holds.
        std::optional<long long> seconds;  // since 1970, whatever time_t holds
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"Sun Nov  6 08:49:37 1994", 784111777},
        {"6 nov 2069 8:49:37", 3150953377LL},
        {"Sun, 06 Nov 1994", std::nullopt},
        {"Sun, 32 Nov 1994 08:49:37 GMT", std::nullopt},
        {"not a date", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Where time_t has 32 bits (x86 builds), a later date is as late as it can say.
        std::optional<std::time_t> expected;
        // With 32 bits the date in 2069 becomes 2147483647; with 64 bits it stays as it is. The
        // template argument is spelled out because the two values may differ in type.
        if (c.seconds) expected = static_cast<std::time_t>(std::min<long long>(*c.seconds, std::numeric_limits<std::time_t>::max()));
        EXPECT_EQ(relay::ParseCookieDate(c.text), expected);
    }
}

}  // namespace
