#include "catalogue/channel_rows.h"

namespace catalogue {

void ChannelRows::Append(std::string_view label, std::string_view address) {
    bytes_.append(label);
    cellEnds_.push_back(bytes_.size());
    bytes_.append(address);
    cellEnds_.push_back(bytes_.size());
}

void ChannelRows::Append(const ChannelRows& rows) {
    const size_t base = bytes_.size();
    bytes_.append(rows.bytes_);
    cellEnds_.reserve(cellEnds_.size() + rows.cellEnds_.size());
    for (size_t end : rows.cellEnds_) cellEnds_.push_back(base + end);
}

std::string_view ChannelRows::Cell(size_t row, int column) const {
    if (column < 0 || column > 1 || row >= Count()) return {};
    const size_t cell = row * 2 + static_cast<size_t>(column);
    const size_t start = cell == 0 ? 0 : cellEnds_[cell - 1];
    return std::string_view(bytes_).substr(start, cellEnds_[cell] - start);
}

void ChannelRows::Release() {
    std::string().swap(bytes_);
    std::vector<size_t>().swap(cellEnds_);
}

}  // namespace catalogue
