// The category index: one category per line of Velmo.dll beside the executable.
#pragma once
#include <string_view>
#include <vector>

namespace catalogue {

inline constexpr wchar_t kCategoryIndexFile[] = L"\\Velmo.dll";

// The category names of an index text: the first field of every non-empty line, in order.
std::vector<std::string_view> CategoryNames(std::string_view indexText);

}  // namespace catalogue
