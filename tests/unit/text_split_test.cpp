/*
 * Checks the cutting of text at a delimiter, the reading of names and list addresses from a
 * category index, the end of text at a zero byte, GBK conversion and the truncation of doubles.
 * The cutting rules run as one table through the Split helper. The GBK test needs a process whose
 * ANSI code page is 936.
 */
#include "catalogue/categories.h"
#include "catalogue/text_split.h"
#include "layout/layout.h"
#include "base/text_encoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using catalogue::FirstPiece;
using catalogue::SplitText;

namespace {

// Gathers the pieces as strings, so that a whole result compares with a table row at once.
std::vector<std::string> Split(std::string_view text, std::string_view delimiter) {
    std::vector<std::string> pieces;
    for (auto piece : SplitText(text, delimiter)) pieces.emplace_back(piece);
    return pieces;
}

struct SplitCase {
    const char* what;
    std::string text;
    std::string delimiter;
    std::vector<std::string> pieces;
};

// The scan goes left to right and a match uses up the whole delimiter: in "A-----B" the first four
// hyphens cut and the fifth begins the next piece, "-B".
TEST(SplitText, FollowsTheCuttingRules) {
    const SplitCase cases[] = {
        {"empty text", "", "\r\n", {}},
        {"no delimiter", "abc", "\r\n", {"abc"}},
        {"trailing delimiter adds nothing", "a\r\nb\r\n", "\r\n", {"a", "b"}},
        {"leading delimiter gives an empty first piece", "\r\na", "\r\n", {"", "a"}},
        {"adjacent delimiters give an empty piece", "a\r\n\r\nb", "\r\n", {"a", "", "b"}},
        {"lone CR and LF are no break", "a\rb\nc", "\r\n", {"a\rb\nc"}},
        {"only a delimiter", "\r\n", "\r\n", {""}},
        {"two delimiters", "\r\n\r\n", "\r\n", {"", ""}},
        {"fields", "A----B----C", "----", {"A", "B", "C"}},
        {"five hyphens", "A-----B", "----", {"A", "-B"}},
        {"remainder shorter than the delimiter", "A----B-", "----", {"A", "B-"}},
        // 0xB2 0x2D is one double-byte character: its trail byte is no hyphen.
        {"no delimiter inside a double-byte character", "\xB2-----x", "----", {"\xB2-", "x"}},
        {"double-byte character swallows a CR", "a\x81\r\nb", "\r\n", {"a\x81\r\nb"}},
        {"lead byte at the very end", "ab\x81", "\r\n", {"ab\x81"}},
        {"GBK names kept whole", "\xD1\xEB\xCA\xD3----x\r\n \xCC\xE5\xD3\xFD \r\n", "\r\n",
         {"\xD1\xEB\xCA\xD3----x", " \xCC\xE5\xD3\xFD "}},
    };
    for (const auto& c : cases) EXPECT_EQ(Split(c.text, c.delimiter), c.pieces) << c.what;
}

TEST(SplitText, FirstPieceIsTheCategoryName) {
    EXPECT_EQ(FirstPiece("News----http://x----y", "----"), "News");
    EXPECT_EQ(FirstPiece("----tail", "----"), "");
    EXPECT_EQ(FirstPiece("whole line", "----"), "whole line");
    EXPECT_EQ(FirstPiece("a\nb----c", "----"), "a\nb");
}

TEST(CategoryListAddress, TheSecondFieldWhenItIsAnHttpAddress) {
    const std::string index = "File\r\nRemote----http://h/a.m3u\r\n\r\nSecure---- HTTPS://h/b?x=1----note\r\n"
                              "Note----a comment\r\nFtp----ftp://h/c\r\nLast----https://h/d";
    // By index: File has no second field; Secure loses the space before its address and its third
    // field; Note and Ftp hold no http address; index 6 is past the last category.
    const char* expected[] = {"", "http://h/a.m3u", "HTTPS://h/b?x=1", "", "", "https://h/d", ""};
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(catalogue::CategoryListAddress(index, i), expected[i]);
    }
    // Counted as the names are: the empty line names no category.
    EXPECT_EQ(catalogue::CategoryNames(index)[2], "Secure");
}

TEST(TextFromBytes, EndsAtTheFirstZeroByte) {
    using namespace std::string_literals;
    // The s suffix keeps the bytes after an embedded zero; a plain literal would already end there
    // when made into a string.
    EXPECT_EQ(base::TextFromBytes("abc"s), "abc");
    EXPECT_EQ(base::TextFromBytes("ab\0cd"s), "ab");
    EXPECT_EQ(base::TextFromBytes("\0abc"s), "");
    EXPECT_EQ(base::TextFromBytes(""), "");
}

TEST(TextEncoding, RoundTripsGbkUnderCodePage936) {
    // The expected bytes below hold only under this code page, so the test stops here under
    // another.
    ASSERT_EQ(GetACP(), 936u) << "the test bench runs with the Chinese code page";
    EXPECT_EQ(base::AnsiToWide("\xD1\xEB\xCA\xD3"), L"央视");
    EXPECT_EQ(base::WideToAnsi(L"资源分类"), "\xD7\xCA\xD4\xB4\xB7\xD6\xC0\xE0");
    EXPECT_EQ(base::AnsiToWide(""), L"");
}

TEST(TruncateToInt32, TruncatesTowardZero) {
    EXPECT_EQ(layout::TruncateToInt32(221.99999999999997), 221);
    EXPECT_EQ(layout::TruncateToInt32(-2.9), -2);
    // A plain cast of an infinity or NaN to int is undefined in C++; here 0 is expected.
    EXPECT_EQ(layout::TruncateToInt32(std::numeric_limits<double>::infinity()), 0);
    EXPECT_EQ(layout::TruncateToInt32(-std::numeric_limits<double>::infinity()), 0);
    EXPECT_EQ(layout::TruncateToInt32(std::nan("")), 0);
    // In doubles the product lands just below 222, so it truncates to 221.
    EXPECT_EQ(layout::TruncateToInt32(222.0 / 408 * 408), 221);
}

}  // namespace
