// Channel lists kept at an address: fetched whole, on the calling thread, through the user's
// network as the relay reaches streams (the user's proxy, by its settings or script). The address
// is the user's own choice, so any host is allowed, the user's own network and loopback included.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace relay {

// The most a list may be, as sent and once decoded.
inline constexpr size_t kMaxListBytes = 64 * 1024 * 1024;
// A server that sends nothing for this long has stopped; one that trickles is given this long in all.
inline constexpr int kListProgressTimeoutMs = 20000;
inline constexpr unsigned long long kListTotalTimeoutMs = 5 * 60 * 1000;
inline constexpr int kListMaxRedirects = 5;

// The list's bytes, decoded where the server compressed them (gzip, deflate); nothing when it
// could not be had whole: no answer, a status other than 2xx, more than kMaxListBytes, more than
// kListMaxRedirects redirects, too slow.
std::optional<std::string> FetchChannelList(const std::wstring& address);

// Fetches `address` as a list is fetched and hands its bytes to `take` as they arrive (decoded
// where the server compressed them; false from `take` ends the fetch as failed); false when the
// answer could not be had whole or was more than `maxBytes` as sent. `acceptCompressed` asks the
// server to compress: not for files that are large and compressed already (guides).
bool FetchListAnswer(const std::wstring& address, unsigned long long maxBytes, bool acceptCompressed,
                     const std::function<bool(std::string_view piece)>& take);

// Fetches `address` into the file `path`, made anew; false, and no file left, when it could not be
// had whole (as FetchListAnswer, asking for no compression).
bool FetchToFile(const std::wstring& address, const std::wstring& path, unsigned long long maxBytes);

}  // namespace relay
