/*
 * Turns Set-Cookie values into stored cookies and builds the Cookie value for later requests from
 * them. Take parses and checks a cookie on its own data, then takes the lock to replace, delete or
 * add it; HeaderFor holds the same lock while it drops expired cookies, picks the matching ones
 * and orders them. Both draw on one counter, clock_, whose values give a cookie's age for ordering
 * and its last use for eviction. Callers supply the time, and hosts must already be in lower case,
 * because they are compared exactly.
 */
#include "relay/cookie_jar.h"

#include "base/text_encoding.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace relay {
namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

bool IsIpAddress(std::string_view host) {
    if (!host.empty() && host.front() == '[') return true;
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// A host matches a domain when it is the domain, or a name under it (never an address).
bool DomainMatches(std::string_view host, std::string_view domain) {
    if (host == domain) return true;
    // The suffix must begin right after a dot: "cdn.example.com" matches "example.com" because
    // index 15 - 11 - 1 = 3 holds the dot, while "badexample.com" does not. The strict size test
    // keeps that index from going below zero.
    return !IsIpAddress(host) && host.size() > domain.size() && host.substr(host.size() - domain.size()) == domain &&
           host[host.size() - domain.size() - 1] == '.';
}

// The directory of a request's path: where a cookie without a Path applies.
std::string DefaultPath(std::string_view path) {
    if (path.empty() || path.front() != '/') return "/";
    // "/live/list.m3u8" gives "/live", without the closing slash; "/list.m3u8" has its only slash
    // at 0 and gives "/".
    const size_t last = path.rfind('/');
    return last == 0 ? "/" : std::string(path.substr(0, last));
}

bool PathMatches(std::string_view requestPath, std::string_view cookiePath) {
    if (requestPath.empty()) requestPath = "/";
    if (requestPath == cookiePath) return true;
    if (requestPath.substr(0, cookiePath.size()) != cookiePath) return false;
    // The prefix has to end at a segment boundary: "/live" covers "/live/1.ts" but not
    // "/livestream". The request path is longer than the cookie's here, as equal paths returned
    // above, so the index is in range. back() needs a cookie path that is not empty, which Take
    // ensures.
    return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

bool IsDateDelimiter(unsigned char c) {
    // The colon (0x3A) is left out on purpose, so that "08:49:37" stays one token; the hyphen is a
    // delimiter, so "06-Nov-94" falls into three.
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// Leading digits of a token (between `least` and `most` of them, followed by a non-digit or
// nothing), as a number.
std::optional<int> LeadingNumber(std::string_view token, size_t least, size_t most, size_t& used) {
    // Counts up to one digit past `most`, so that a longer run is refused instead of cut: with a
    // limit of 2, "1994" counts 3 and yields nothing, not 19. `used` is set on success only.
    size_t digits = 0;
    while (digits < token.size() && digits <= most && std::isdigit(static_cast<unsigned char>(token[digits]))) ++digits;
    if (digits < least || digits > most) return std::nullopt;
    used = digits;
    int value = 0;
    for (size_t i = 0; i < digits; ++i) value = value * 10 + (token[i] - '0');
    return value;
}

// Seconds since 1970 as a time_t; beyond what it holds (32 bits in x86 builds): as late as it can
// say, never wrapped round into the past, which would drop a cookie meant to last.
std::time_t TimeOrLatest(long long seconds) {
    constexpr long long latest = static_cast<long long>(std::numeric_limits<std::time_t>::max());
    return static_cast<std::time_t>(std::min(seconds, latest));
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
long long DaysFromCivil(long long year, unsigned month, unsigned day) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before. 1970-01-01 becomes year 1969, era 4, year of era 369, day of year 306, day
    // of era 135080, and 4 * 146097 + 135080 - 719468 = 0.
    year -= month <= 2;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

}  // namespace

std::optional<std::time_t> ParseCookieDate(std::string_view text) {
    static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                   "jul", "aug", "sep", "oct", "nov", "dec"};
    // Each token fills the first field still open that it fits, tried as time, day, month, year.
    // In "Sun, 06 Nov 1994 08:49:37 GMT", "Sun" fits none, "06" is the day, and "1994" has too
    // many digits for a day and becomes the year.
    std::optional<int> hour, minute, second, day, month, year;
    size_t position = 0;
    while (position < text.size()) {
        while (position < text.size() && IsDateDelimiter(static_cast<unsigned char>(text[position]))) ++position;
        size_t end = position;
        while (end < text.size() && !IsDateDelimiter(static_cast<unsigned char>(text[end]))) ++end;
        const std::string_view token = text.substr(position, end - position);
        position = end;
        if (token.empty()) continue;
        size_t used = 0;
        if (!hour) {
            // hh:mm:ss, each part one or two digits
            size_t at = 0;
            const auto h = LeadingNumber(token, 1, 2, used);
            if (h && (at = used) < token.size() && token[at] == ':') {
                const auto m = LeadingNumber(token.substr(at + 1), 1, 2, used);
                const size_t afterMinute = at + 1 + used;
                if (m && afterMinute < token.size() && token[afterMinute] == ':') {
                    const auto s = LeadingNumber(token.substr(afterMinute + 1), 1, 2, used);
                    if (s) {
                        hour = h, minute = m, second = s;
                        continue;
                    }
                }
            }
        }
        if (!day) {
            if (const auto d = LeadingNumber(token, 1, 2, used)) {
                day = d;
                continue;
            }
        }
        if (!month && token.size() >= 3) {
            const std::string name = Lower(token.substr(0, 3));
            const auto found = std::find(std::begin(kMonths), std::end(kMonths), name);
            if (found != std::end(kMonths)) {
                month = static_cast<int>(found - std::begin(kMonths)) + 1;
                continue;
            }
        }
        if (!year) {
            if (const auto y = LeadingNumber(token, 2, 4, used)) year = y;
        }
    }
    if (!hour || !day || !month || !year) return std::nullopt;
    // Two-digit years: 94 becomes 1994 and 25 becomes 2025. Years of three or four digits stay as
    // they are.
    if (*year >= 70 && *year <= 99) *year += 1900;
    else if (*year >= 0 && *year <= 69) *year += 2000;
    if (*day < 1 || *day > 31 || *year < 1601 || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    const long long seconds = DaysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 +
                              *hour * 3600 + *minute * 60 + *second;
    return TimeOrLatest(seconds);
}

CookieJar& CookieJar::OfRun() {
    static CookieJar* jar = new CookieJar;  // used by pool threads to the end of the process
    return *jar;
}

void CookieJar::Take(std::string_view setCookie, const CookieTarget& from, std::time_t now) {
    const size_t pairEnd = std::min(setCookie.find(';'), setCookie.size());
    const std::string_view pair = setCookie.substr(0, pairEnd);
    // Split at the first "=", so a value may itself contain more of them.
    const size_t equals = pair.find('=');
    if (equals == std::string_view::npos) return;
    Cookie cookie;
    cookie.name = std::string(base::TrimmedAsciiSpace(pair.substr(0, equals)));
    cookie.value = std::string(base::TrimmedAsciiSpace(pair.substr(equals + 1)));
    if (cookie.name.empty() || cookie.name.size() + cookie.value.size() > kMaxCookieBytes) return;
    // Nothing that could end the header it goes back in, or start another.
    const auto unsafe = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; };
    if (std::any_of(cookie.name.begin(), cookie.name.end(), unsafe) || std::any_of(cookie.value.begin(), cookie.value.end(), unsafe))
        return;
    std::optional<long long> maxAge;
    std::optional<std::time_t> expires;
    std::string domain, path;
    std::string_view attributes = setCookie.substr(pairEnd);
    // Each turn starts on a ";", since the first cut and every later one stop just before it.
    // Where an attribute is repeated, the last usable one counts.
    while (!attributes.empty()) {
        attributes.remove_prefix(1);  // the ';'
        const size_t end = std::min(attributes.find(';'), attributes.size());
        const std::string_view attribute = attributes.substr(0, end);
        attributes.remove_prefix(end);
        const size_t is = attribute.find('=');
        const std::string name = Lower(base::TrimmedAsciiSpace(attribute.substr(0, is)));
        const std::string_view value = is == std::string_view::npos ? "" : base::TrimmedAsciiSpace(attribute.substr(is + 1));
        if (name == "expires") {
            if (const auto date = ParseCookieDate(value)) expires = date;
        } else if (name == "max-age") {
            const bool negative = !value.empty() && value.front() == '-';
            const std::string_view digits = negative ? value.substr(1) : value;
            if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                long long seconds = 0;
                // Capped at 100 years (3,153,600,000 seconds) after every digit, so no length of
                // number can overflow.
                for (char c : digits) seconds = std::min(seconds * 10 + (c - '0'), 100LL * 365 * 86400);
                maxAge = negative ? -seconds : seconds;
            }
        } else if (name == "domain") {
            domain = Lower(value);
            if (!domain.empty() && domain.front() == '.') domain.erase(0, 1);
            while (!domain.empty() && domain.back() == '.') domain.pop_back();
        } else if (name == "path") {
            // A path that does not start with "/" clears an earlier one too, and the default path
            // applies.
            path = value.empty() || value.front() != '/' ? std::string() : std::string(value);
        } else if (name == "secure") {
            cookie.secure = true;
        }
    }
    // A cookie marked Secure comes only over https; one set by plain http cannot claim it.
    if (cookie.secure && !from.secure) return;
    // Max-Age wins over Expires wherever it stands. Zero or less becomes time 0, which the expiry
    // check below treats as a deletion.
    if (maxAge) expires = *maxAge <= 0 ? std::time_t(0) : TimeOrLatest(static_cast<long long>(now) + *maxAge);
    if (domain.empty()) {
        cookie.domain = from.host;
    } else {
        // Only the host's own domain or one it lies under, and never a whole top-level domain.
        if (!DomainMatches(from.host, domain) || (domain.find('.') == std::string::npos && domain != from.host)) return;
        cookie.domain = domain;
        cookie.hostOnly = false;
    }
    cookie.path = path.empty() ? DefaultPath(from.path) : path;
    cookie.expires = expires;
    std::lock_guard<base::Lock> lock(mutex_);
    const auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& kept) {
        return kept.name == cookie.name && kept.domain == cookie.domain && kept.path == cookie.path && kept.hostOnly == cookie.hostOnly;
    });
    // A replacement keeps its predecessor's place in the sending order. This must be read before
    // the erase below, which invalidates `same`.
    cookie.created = same != cookies_.end() ? same->created : ++clock_;
    cookie.used = ++clock_;
    // Erased before the expiry check, so that an already expired cookie removes the stored one and
    // adds nothing.
    if (same != cookies_.end()) cookies_.erase(same);
    if (cookie.expires && *cookie.expires <= now) return;  // a server deleting its cookie
    // Must go in last, because Evict takes the domain from the back. DropExpired cannot remove it,
    // as its expiry has just been checked, and keeps the order of the rest.
    cookies_.push_back(std::move(cookie));
    DropExpired(now);
    Evict();
}

std::string CookieJar::HeaderFor(const CookieTarget& to, std::time_t now) {
    std::lock_guard<base::Lock> lock(mutex_);
    DropExpired(now);
    // Points into cookies_, so nothing may be added or erased until the header is built; expired
    // cookies are dropped beforehand.
    std::vector<Cookie*> sent;
    for (Cookie& cookie : cookies_) {
        const bool domainMatches = cookie.hostOnly ? to.host == cookie.domain : DomainMatches(to.host, cookie.domain);
        if (domainMatches && PathMatches(to.path, cookie.path) && (!cookie.secure || to.secure)) sent.push_back(&cookie);
    }
    // Longer paths first, then the older.
    std::stable_sort(sent.begin(), sent.end(), [](const Cookie* a, const Cookie* b) {
        return a->path.size() != b->path.size() ? a->path.size() > b->path.size() : a->created < b->created;
    });
    std::string header;
    for (Cookie* cookie : sent) {
        if (!header.empty()) header += "; ";
        header += cookie->name + "=" + cookie->value;
        // Being sent counts as use and protects the cookie from eviction.
        cookie->used = ++clock_;
    }
    return header;
}

// The caller holds mutex_. A cookie expiring exactly at `now` is gone; one without an expiry
// stays.
void CookieJar::DropExpired(std::time_t now) {
    cookies_.erase(std::remove_if(cookies_.begin(), cookies_.end(),
                                  [now](const Cookie& cookie) { return cookie.expires && *cookie.expires <= now; }),
                   cookies_.end());
}

// Past a domain's or the jar's limit, the cookies used longest ago go first.
void CookieJar::Evict() {
    const auto leastRecent = [](const Cookie& a, const Cookie& b) { return a.used < b.used; };
    // Needs a jar that is not empty, and mutex_ held. The reference is good only until the erase
    // below. Take adds one cookie at a time, so removing one restores each limit; the newcomer has
    // the highest `used` and is not the one chosen.
    const std::string& domain = cookies_.back().domain;
    const auto ofDomain = [&domain](const Cookie& cookie) { return cookie.domain == domain; };
    if (static_cast<size_t>(std::count_if(cookies_.begin(), cookies_.end(), ofDomain)) > kMaxCookiesPerDomain) {
        auto oldest = cookies_.end();
        for (auto it = cookies_.begin(); it != cookies_.end(); ++it)
            if (ofDomain(*it) && (oldest == cookies_.end() || leastRecent(*it, *oldest))) oldest = it;
        cookies_.erase(oldest);
    }
    if (cookies_.size() > kMaxCookies) cookies_.erase(std::min_element(cookies_.begin(), cookies_.end(), leastRecent));
}

}  // namespace relay
