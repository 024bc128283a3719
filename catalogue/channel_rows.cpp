/*
 * Packs a row's label, address, options and guide text end to end into heap blocks, with a small
 * record per row holding the label's start and the four lengths. Appending takes its bytes from
 * the last block; reading finds a column by adding up the lengths before it, so both must keep the
 * same order. Views handed out stay good while rows are added, until the store is released or
 * destroyed.
 */
#include "catalogue/channel_rows.h"

#include <algorithm>
#include <cstring>

namespace catalogue {
namespace {

constexpr size_t kFirstBlockBytes = 16 * 1024;
constexpr size_t kLargestBlockBytes = 4 * 1024 * 1024;

}  // namespace

// Room for a row's bytes at the end of the last block, or in a new one (twice the last, up to a limit).
char* ChannelRows::Room(size_t bytes) {
    if (blocks_.empty() || blocks_.back().size - blocks_.back().used < bytes) {
        const size_t next = blocks_.empty() ? kFirstBlockBytes : std::min(blocks_.back().size * 2, kLargestBlockBytes);
        // A row must lie in one block, so one longer than the next size (16 KB, 32 KB … 4 MB) gets
        // a block of its own length.
        const size_t size = std::max(next, bytes);
        blocks_.push_back({std::unique_ptr<char[]>(new char[size]), size, 0});
    }
    Block& block = blocks_.back();
    char* room = block.bytes.get() + block.used;
    block.used += bytes;
    return room;
}

void ChannelRows::Append(std::string_view label, std::string_view address, bool utf8, std::string_view options,
                         std::string_view guide) {
    char* bytes = Room(label.size() + address.size() + options.size() + guide.size());
    std::memcpy(bytes, label.data(), label.size());
    std::memcpy(bytes + label.size(), address.data(), address.size());
    // An omitted argument is a view with a null pointer, which memcpy must not get even for zero
    // bytes.
    if (!options.empty()) std::memcpy(bytes + label.size() + address.size(), options.data(), options.size());
    if (!guide.empty()) std::memcpy(bytes + label.size() + address.size() + options.size(), guide.data(), guide.size());
    rows_.push_back({bytes, static_cast<uint32_t>(label.size()), static_cast<uint32_t>(options.size()),
                     static_cast<uint32_t>(guide.size()), static_cast<uint32_t>(address.size()), utf8 ? 1u : 0u});
}

void ChannelRows::Append(const ChannelRows& rows) {
    for (size_t row = 0; row < rows.Count(); ++row)
        Append(rows.Label(row), rows.Address(row), rows.IsUtf8(row), rows.Options(row), rows.Guide(row));
}

// With a label of 5 bytes and an address of 20, the options start at byte 25.
std::string_view ChannelRows::Cell(size_t row, int column) const {
    if (column < 0 || column > 3 || row >= rows_.size()) return {};
    const Row& cells = rows_[row];
    switch (column) {
    case 0: return std::string_view(cells.label, cells.labelLength);
    case 1: return std::string_view(cells.label + cells.labelLength, cells.addressLength);
    case 2: return std::string_view(cells.label + cells.labelLength + cells.addressLength, cells.optionsLength);
    default: return std::string_view(cells.label + cells.labelLength + cells.addressLength + cells.optionsLength, cells.guideLength);
    }
}

void ChannelRows::Release() {
    // Swapping with an empty container gives the memory back; clear() would keep the vector's
    // capacity.
    std::vector<Block>().swap(blocks_);
    std::deque<Row>().swap(rows_);
}

}  // namespace catalogue
