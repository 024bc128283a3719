#include "catalogue/categories.h"

#include "catalogue/text_split.h"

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

}  // namespace catalogue
