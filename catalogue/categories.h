// The category index: one category per line of Velmo.dll beside the executable.
#pragma once
#include <string_view>
#include <vector>

namespace catalogue {

inline constexpr wchar_t kCategoryIndexFile[] = L"\\Velmo.dll";

// The category names of an index text: the first field of every non-empty line, in order.
std::vector<std::string_view> CategoryNames(std::string_view indexText);

// Where the list of the index's `position`-th category (counted as CategoryNames counts) is kept
// when it lives at an address: the line's second field ("----" apart) when it starts with
// "http://" or "https://" (any case), trimmed; empty for a category whose list is a file.
std::string_view CategoryListAddress(std::string_view indexText, size_t position);

}  // namespace catalogue
