// The copies of programme guides kept between runs: one file per guide address in a folder of
// their own (LocalDataDirectory()\guides), used at once on the next start and fetched again once
// older than kGuideFreshHours. A fetch goes into a file beside the copy and replaces it only when
// whole; what becomes of a copy that is no guide is the reader's to say, before it replaces one.
#pragma once
#include <string>

namespace relay {

inline constexpr int kGuideFreshHours = 12;
// The most a guide may be as sent: the largest global guides are about 1 GB unpacked, and they
// travel as gzip.
inline constexpr unsigned long long kMaxGuideBytes = 1024ull * 1024 * 1024;

// The folder of kept guides, made when missing; empty when there is none.
std::wstring KeptGuidesFolder();
// The kept copy of the guide at `address` in `folder`: a name of its own from the address (FNV-1a,
// 64 bits, in hexadecimal) and ".guide".
std::wstring KeptGuidePath(const std::wstring& folder, const std::wstring& address);
// Whether the file at `path` was written less than `hours` ago (false when there is none).
bool IsFresh(const std::wstring& path, int hours = kGuideFreshHours);
// Fetches the guide at `address` into "<path>.new"; true when it is there whole. The copy at
// `path`, if any, is left as it was.
bool FetchGuideBeside(const std::wstring& address, const std::wstring& path);
// Puts "<path>.new" in place of the copy; false when it could not.
bool ReplaceWithFetched(const std::wstring& path);
// Throws "<path>.new" away (a fetch that is no guide).
void DiscardFetched(const std::wstring& path);

}  // namespace relay
