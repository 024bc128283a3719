// The channel list's rows: each channel's label and address, bytes of the catalogue as they
// stand (the system code page, or UTF-8 for rows of a UTF-8 list, which each row says), and the
// request options the list gave the channel (ChannelOptions::Encoded), which the list never shows. The bytes lie in blocks that are never moved once written, so that appending to a
// store of a million rows costs what the new rows cost, with no pause to copy the old ones.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

namespace catalogue {

class ChannelRows {
public:
    void Append(std::string_view label, std::string_view address, bool utf8 = false, std::string_view options = {},
                std::string_view guide = {});
    // Appends every row of another store, in its order.
    void Append(const ChannelRows& rows);
    size_t Count() const { return rows_.size(); }
    // Column 0 is the label, column 1 the address, column 2 the options, column 3 what the list
    // says of the channel's guide (EncodedGuideNames); empty for a row or column that does not exist.
    std::string_view Cell(size_t row, int column) const;
    std::string_view Label(size_t row) const { return Cell(row, 0); }
    std::string_view Address(size_t row) const { return Cell(row, 1); }
    std::string_view Options(size_t row) const { return Cell(row, 2); }
    std::string_view Guide(size_t row) const { return Cell(row, 3); }
    // The row's bytes are UTF-8 (else the system code page).
    bool IsUtf8(size_t row) const { return row < rows_.size() && rows_[row].utf8; }
    // Frees everything; the store is empty again.
    void Release();

private:
    struct Row {
        const char* label;  // the address, the options and the guide names follow the label in the same block
        uint32_t labelLength;
        uint32_t optionsLength;
        uint32_t guideLength;
        uint32_t addressLength : 31;
        uint32_t utf8 : 1;
    };
    struct Block {
        std::unique_ptr<char[]> bytes;
        size_t size, used;
    };
    char* Room(size_t bytes);

    std::vector<Block> blocks_;
    std::deque<Row> rows_;
};

}  // namespace catalogue
