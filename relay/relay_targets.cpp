/*
 * Sorts hosts and IP addresses into public ones and those of the user's own network, and decides
 * from that what a relayed request may reach. Literals pass through the IPv4 or IPv6 reader to one
 * table of IPv4 ranges; a name has no place until ResolveHost gives its addresses. PageScope
 * settles a page's place once, on the thread pool where a name must be resolved, and MayReach
 * judges a target against that place. PlayedPage hands out the current scope under its lock.
 */
#include "relay/relay_targets.h"

#include "base/text_encoding.h"
#include "base/thread_pool.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstdint>
#include <cwctype>

namespace relay {
namespace {

std::wstring Lower(std::wstring_view text) {
    std::wstring lower(text);
    for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
    return lower;
}

// An IPv4 address in every form the system's resolver takes as a literal ("127.1", "0x7f.1",
// "2130706433", "0177.0.0.1"), as inet_aton reads it.
std::optional<uint32_t> ParseLooseIpv4(std::wstring_view text) {
    if (text.empty()) return std::nullopt;
    uint64_t parts[4];
    size_t count = 0;
    size_t start = 0;
    for (;;) {
        const size_t dot = std::min(text.find(L'.', start), text.size());
        std::wstring_view part = text.substr(start, dot - start);
        // An empty part refuses the text ("1..2", or a trailing dot, which PlaceOfHost strips
        // beforehand); the count test keeps a fifth part out of the array.
        if (part.empty() || count == 4) return std::nullopt;
        unsigned base = 10;
        if (part.size() > 1 && part[0] == L'0' && (part[1] == L'x' || part[1] == L'X')) {
            base = 16;
            part.remove_prefix(2);
        } else if (part.size() > 1 && part[0] == L'0') {
            base = 8;
            part.remove_prefix(1);
        }
        uint64_t value = 0;
        for (wchar_t c : part) {
            unsigned digit;
            if (c >= L'0' && c <= L'9') digit = c - L'0';
            else if (c >= L'a' && c <= L'f') digit = c - L'a' + 10;
            else if (c >= L'A' && c <= L'F') digit = c - L'A' + 10;
            else return std::nullopt;
            if (digit >= base) return std::nullopt;
            value = value * base + digit;
            // Tested after every digit, so that value is within 32 bits before the next
            // multiplication and the 64-bit arithmetic cannot wrap.
            if (value > 0xFFFFFFFFull) return std::nullopt;
        }
        parts[count++] = value;
        if (dot == text.size()) break;
        start = dot + 1;
    }
    // The last part fills the bytes the others left.
    uint32_t address = 0;
    for (size_t i = 0; i + 1 < count; ++i) {
        if (parts[i] > 0xFF) return std::nullopt;
        address |= static_cast<uint32_t>(parts[i]) << (24 - 8 * i);
    }
    const unsigned lastBits = 32 - 8 * static_cast<unsigned>(count - 1);
    if (lastBits < 32 && parts[count - 1] >> lastBits) return std::nullopt;
    return address | static_cast<uint32_t>(parts[count - 1]);
}

NetworkPlace PlaceOfIpv4(uint32_t a) {
    const auto in = [a](uint32_t network, unsigned bits) { return (a >> (32 - bits)) == (network >> (32 - bits)); };
    if (in(0x00000000, 8) || in(0x0A000000, 8) || in(0x64400000, 10) || in(0x7F000000, 8) || in(0xA9FE0000, 16) ||
        in(0xAC100000, 12) || in(0xC0000000, 24) || in(0xC0A80000, 16) || in(0xC6120000, 15) || in(0xE0000000, 4) ||
        in(0xF0000000, 4))
        return NetworkPlace::UsersOwn;
    return NetworkPlace::Public;
}

std::optional<NetworkPlace> PlaceOfIpv6(std::wstring_view text) {
    std::wstring copy(text.substr(0, text.find(L'%')));  // a zone index names an interface only
    IN6_ADDR address{};
    if (InetPtonW(AF_INET6, copy.c_str(), &address) != 1) return std::nullopt;
    const unsigned char* b = address.s6_addr;
    const auto zeros = [b](size_t count) { return std::all_of(b, b + count, [](unsigned char c) { return c == 0; }); };
    const auto embedded = [b](size_t at) {
        return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
    };
    if (zeros(15) && (b[15] == 0 || b[15] == 1)) return NetworkPlace::UsersOwn;     // :: and ::1
    if (zeros(10) && b[10] == 0xFF && b[11] == 0xFF) return PlaceOfIpv4(embedded(12));  // ::ffff:a.b.c.d
    if (zeros(12)) return PlaceOfIpv4(embedded(12));                                    // ::a.b.c.d
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B && std::all_of(b + 4, b + 12, [](unsigned char c) { return c == 0; }))
        return PlaceOfIpv4(embedded(12));                                               // 64:ff9b::/96
    if (b[0] == 0x20 && b[1] == 0x02) return PlaceOfIpv4(embedded(2));                  // 6to4
    if ((b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) || (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) ||
        b[0] == 0xFF)
        return NetworkPlace::UsersOwn;  // unique local, link-local, site-local, multicast
    return NetworkPlace::Public;
}

}  // namespace

// An IPv6 literal is recognised only in brackets; without them it fails the IPv4 reader and passes
// for a name. Bracketed text that cannot be read counts as the user's own, so a public page is
// refused it. Trailing dots are dropped before the comparisons, so that "localhost." matches too.
std::optional<NetworkPlace> PlaceOfHost(std::wstring_view host) {
    std::wstring name = Lower(host);
    if (name.size() > 2 && name.front() == L'[' && name.back() == L']')
        return PlaceOfIpv6(std::wstring_view(name).substr(1, name.size() - 2)).value_or(NetworkPlace::UsersOwn);
    while (!name.empty() && name.back() == L'.') name.pop_back();
    // The system answers these itself, with loopback.
    if (name == L"localhost" || (name.size() > 10 && name.compare(name.size() - 10, 10, L".localhost") == 0))
        return NetworkPlace::UsersOwn;
    if (const auto ipv4 = ParseLooseIpv4(name)) return PlaceOfIpv4(*ipv4);
    return std::nullopt;
}

NetworkPlace PlaceOfAddress(std::wstring_view address) {
    if (address.find(L':') != std::wstring_view::npos) return PlaceOfIpv6(address).value_or(NetworkPlace::UsersOwn);
    const auto ipv4 = ParseLooseIpv4(address);
    return ipv4 ? PlaceOfIpv4(*ipv4) : NetworkPlace::UsersOwn;
}

bool IsUnsafePort(unsigned port) {
    // binary_search needs this list in ascending order: a new port goes in at its sorted place.
    static constexpr unsigned kBadPorts[] = {
        0,    1,    7,    9,    11,   13,   15,   17,   19,   20,   21,   22,   23,   25,   37,   42,   43,   53,
        69,   77,   79,   87,   95,   101,  102,  103,  104,  109,  110,  111,  113,  115,  117,  119,  123,  135,
        137,  139,  143,  161,  179,  389,  427,  465,  512,  513,  514,  515,  526,  530,  531,  532,  540,  548,
        554,  556,  563,  587,  601,  636,  989,  990,  993,  995,  1719, 1720, 1723, 2049, 3659, 4045, 4190, 5060,
        5061, 6000, 6566, 6665, 6666, 6667, 6668, 6669, 6679, 6697, 10080};
    // SendHop casts the port to 16 bits after this test; without the upper bound 65616 would pass
    // and become port 80.
    return std::binary_search(std::begin(kBadPorts), std::end(kBadPorts), port) || port > 65535;
}

std::wstring HostOfAuthority(std::wstring_view authority) {
    if (const size_t at = authority.rfind(L'@'); at != std::wstring_view::npos) authority.remove_prefix(at + 1);
    std::wstring_view host = authority;
    if (!authority.empty() && authority[0] == L'[') {
        // "[::1]:80" has its closing bracket at 4, so 5 characters are kept, with the brackets
        // PlaceOfHost looks for. Without a closing bracket the whole text is kept.
        host = authority.substr(0, std::min(authority.find(L']'), authority.size() - 1) + 1);
    } else {
        host = authority.substr(0, authority.find(L':'));
    }
    std::wstring lower = Lower(host);
    while (!lower.empty() && lower.back() == L'.') lower.pop_back();
    return lower;
}

std::wstring HostOfStreamAddress(std::wstring_view stream) {
    std::wstring_view rest = stream;
    for (std::wstring_view scheme : {L"http://", L"https://"}) {
        if (rest.size() >= scheme.size() && Lower(rest.substr(0, scheme.size())) == scheme) {
            rest.remove_prefix(scheme.size());
            break;
        }
    }
    // The cut comes before HostOfAuthority looks for "@", so that "one/@two" names one, not two.
    return HostOfAuthority(rest.substr(0, std::min(rest.find_first_of(L"/?#&\\"), rest.size())));
}

std::vector<std::wstring> ResolveHost(std::wstring_view host) {
    std::wstring name(host);
    if (name.size() > 2 && name.front() == L'[' && name.back() == L']') name = name.substr(1, name.size() - 2);
    std::vector<std::wstring> addresses;
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps the resolver from listing an address once per type; the search
    // below drops remaining repeats.
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* found = nullptr;
    if (name.empty() || GetAddrInfoW(name.c_str(), nullptr, &hints, &found) != 0) return addresses;
    for (const ADDRINFOW* entry = found; entry; entry = entry->ai_next) {
        wchar_t text[INET6_ADDRSTRLEN] = L"";
        const void* address = entry->ai_family == AF_INET6
                                  ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr)
                                  : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr);
        if ((entry->ai_family == AF_INET || entry->ai_family == AF_INET6) &&
            InetNtopW(entry->ai_family, const_cast<void*>(address), text, INET6_ADDRSTRLEN) &&
            std::find(addresses.begin(), addresses.end(), text) == addresses.end())
            addresses.emplace_back(text);
    }
    FreeAddrInfoW(found);
    return addresses;
}

bool MayReach(NetworkPlace page, std::wstring_view host, const std::vector<std::wstring>& resolved) {
    if (page == NetworkPlace::UsersOwn) return true;
    if (PlaceOfHost(HostOfAuthority(host)) == NetworkPlace::UsersOwn) return false;
    return std::none_of(resolved.begin(), resolved.end(),
                        [](const std::wstring& address) { return PlaceOfAddress(address) == NetworkPlace::UsersOwn; });
}

namespace {

// A literal or localhost is settled without the resolver. When no address comes back, any_of over
// the empty list is false and the host counts as public.
NetworkPlace PlaceOfStreamHost(const std::wstring& host) {
    if (const auto written = PlaceOfHost(host)) return *written;
    const std::vector<std::wstring> addresses = ResolveHost(host);
    // A name of the user's own network ("nas.lan") makes its stream the user's own.
    const bool usersOwn = std::any_of(addresses.begin(), addresses.end(),
                                      [](const std::wstring& address) { return PlaceOfAddress(address) == NetworkPlace::UsersOwn; });
    return usersOwn ? NetworkPlace::UsersOwn : NetworkPlace::Public;
}

}  // namespace

PageScope::PageScope(std::wstring streamHost, base::ChannelOptions options) : options_(std::move(options)) {
    std::promise<NetworkPlace> decided;
    place_ = decided.get_future().share();
    const std::optional<NetworkPlace> written = streamHost.empty() ? NetworkPlace::Public : PlaceOfHost(streamHost);
    if (written) {
        decided.set_value(*written);
        return;
    }
    // Shared by the task and the fallback below. The task holds no pointer to this object, which
    // may be gone before the name resolves. A promise set twice throws, so the fallback counts on
    // false meaning that the task will not run.
    auto promise = std::make_shared<std::promise<NetworkPlace>>(std::move(decided));
    if (!base::RunOnThreadPool([promise, streamHost] { promise->set_value(PlaceOfStreamHost(streamHost)); }))
        promise->set_value(NetworkPlace::Public);
}

// Can block on the resolver, so SendHop calls it before taking its request's lock. A shared future
// can be read repeatedly, with the same answer.
NetworkPlace PageScope::Place() const { return place_.get(); }

// The scope is built before the lock is taken, which then covers one pointer assignment. Requests
// holding the earlier scope keep it alive and stay under it.
void PlayedPage::Play(std::wstring streamHost, base::ChannelOptions options) {
    auto scope = std::make_shared<const PageScope>(std::move(streamHost), std::move(options));
    std::lock_guard<base::Lock> lock(mutex_);
    scope_ = std::move(scope);
}

// Never null: the member starts as a default scope, which is public, and Play stores only scopes
// it has just made.
std::shared_ptr<const PageScope> PlayedPage::Scope() {
    std::lock_guard<base::Lock> lock(mutex_);
    return scope_;
}

}  // namespace relay
