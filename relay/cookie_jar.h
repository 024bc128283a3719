// The relay's cookies, kept as a browser keeps them (RFC 6265) and for the program's run only:
// stream servers that hand one out with a playlist want it back with the segments, and nothing of
// one server's may reach another. WinHTTP's own store is not used: it does not keep cookies to
// their domain, path, Secure and expiry everywhere, and the relay connects to addresses, not names.
#pragma once
#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/lock.h"

namespace relay {

// Where a request goes, as cookies see it.
struct CookieTarget {
    bool secure = false;  // https
    std::string host;     // lower case, IPv6 in brackets
    std::string path;     // the address's path, from its "/", without the query
};

inline constexpr size_t kMaxCookieBytes = 4096;       // name and value
inline constexpr size_t kMaxCookiesPerDomain = 50;
inline constexpr size_t kMaxCookies = 1000;

// A cookie date (Expires) read as RFC 6265 reads it; nothing when it is none.
std::optional<std::time_t> ParseCookieDate(std::string_view text);

class CookieJar {
public:
    // The jar of the program's run, shared by every request of the relay.
    static CookieJar& OfRun();

    // Takes one Set-Cookie header's value, received from `from` at `now`.
    void Take(std::string_view setCookie, const CookieTarget& from, std::time_t now);
    // The Cookie header's value for a request to `to` at `now`; empty when no cookie goes there.
    std::string HeaderFor(const CookieTarget& to, std::time_t now);

private:
    struct Cookie {
        std::string name, value, domain, path;
        bool hostOnly = true;
        bool secure = false;
        std::optional<std::time_t> expires;  // none: for the run
        unsigned long long created = 0;      // order of arrival
        unsigned long long used = 0;         // order of last use, for eviction
    };

    void DropExpired(std::time_t now);
    void Evict();

    base::Lock mutex_;
    std::vector<Cookie> cookies_;
    unsigned long long clock_ = 0;
};

}  // namespace relay
