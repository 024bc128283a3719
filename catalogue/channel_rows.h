// The channel list's rows: each channel's label and address, bytes of the catalogue as they
// stand, kept in one growing arena with two offsets per row.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace catalogue {

class ChannelRows {
public:
    void Append(std::string_view label, std::string_view address);
    // Appends every row of another store, in its order.
    void Append(const ChannelRows& rows);
    size_t Count() const { return cellEnds_.size() / 2; }
    // Column 0 is the label, column 1 the address; empty for a row or column that does not exist.
    std::string_view Cell(size_t row, int column) const;
    std::string_view Label(size_t row) const { return Cell(row, 0); }
    std::string_view Address(size_t row) const { return Cell(row, 1); }
    // Frees everything; the store is empty again.
    void Release();

private:
    std::string bytes_;
    std::vector<size_t> cellEnds_;  // where each cell ends in bytes_: label, address, label, ...
};

}  // namespace catalogue
