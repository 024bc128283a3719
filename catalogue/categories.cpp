#include "catalogue/categories.h"

#include "catalogue/text_split.h"
#include "base/text_encoding.h"

#include <new>

namespace catalogue {

std::vector<std::string_view> CategoryNames(std::string_view indexText) {
    std::vector<std::string_view> names;
    try {
        ForEachPiece(indexText, "\r\n", [&](std::string_view line) {
            // An empty line splits into no fields at all, so it names no category: skip it rather
            // than invent an item for it.
            if (!line.empty()) names.push_back(FirstPiece(line, "----"));
        });
    } catch (const std::bad_alloc&) {
        // Out of memory on a huge index: keep the categories found so far.
    }
    return names;
}

std::string_view CategoryListAddress(std::string_view indexText, size_t position) {
    std::string_view found;
    size_t line = 0;
    ForEachPiece(indexText, "\r\n", [&](std::string_view text) {
        if (text.empty() || line++ != position) return;
        const size_t first = FindDelimiter(text, "----");
        if (first == std::string_view::npos) return;
        const std::string_view field = base::TrimmedAsciiSpace(FirstPiece(text.substr(first + 4), "----"));
        if (base::StartsWithIgnoringAsciiCase(field, "http://") || base::StartsWithIgnoringAsciiCase(field, "https://"))
            found = field;
    });
    return found;
}

}  // namespace catalogue
