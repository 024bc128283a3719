// M3U channel files: the rows they give, as the channel list keeps them.
#include "catalogue/m3u_channels.h"
#include "catalogue/guide_sources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks which channels come out of an M3U text: their names, addresses, encoding and guide
// details. ExtractM3uChannels hands rows to a callback in pieces, and RowsOf gathers them into one
// list, so the tests can compare whole files in order without knowing where the pieces were split.
// Each use of RowsOf also checks that the returned count equals the rows delivered. The guide test
// supplies its own callback, since Row has no guide fields.
struct Row {
    std::string label, address;
    bool utf8;
    bool operator==(const Row& other) const { return label == other.label && address == other.address && utf8 == other.utf8; }
};

// GoogleTest finds this by its name and argument type, and prints rows as text in a failure
// instead of as raw bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << "{" << row.label << " | " << row.address << (row.utf8 ? " utf8}" : "}"); }

std::vector<Row> RowsOf(std::string_view text) {
    std::vector<Row> rows;
    const size_t count = catalogue::ExtractM3uChannels(text, [&](const catalogue::ChannelRows& piece) {
        for (size_t i = 0; i < piece.Count(); ++i)
            rows.push_back({std::string(piece.Label(i)), std::string(piece.Address(i)), piece.IsUtf8(i)});
        return true;
    });
    EXPECT_EQ(count, rows.size());
    return rows;
}

TEST(M3uChannels, EachChannelIsItsNameAndAddressInFileOrder) {
    const struct {
        const char* what;
        std::string text;
        std::vector<Row> rows;
    } cases[] = {
        {"a byte-order mark and CR LF",
         "\xEF\xBB\xBF#EXTM3U x-tvg-url=\"g.xml\"\r\n#EXTINF:-1,One\r\nhttp://h/1.m3u8\r\n#EXTINF:-1 ,Two \r\nhttps://h/2.m3u8\r\n",
         {{"One", "h/1.m3u8", true}, {"Two", "https://h/2.m3u8", true}}},
        {"commas inside quoted attributes",
         "#EXTM3U\n#EXTINF:-1 tvg-name=\"A, B\" group-title=\"News, World\",A, B HD\nHTTP://h/a.m3u8\n",
         {{"A, B HD", "h/a.m3u8", true}}},
        {"option lines, groups and empty lines skipped",
         "#EXTM3U\n\n#EXTINF:0,Cam\n#EXTVLCOPT:http-user-agent=X\n#EXTGRP:Cams\n\n  rtmp://h/live  \n",
         {{"Cam", "rtmp://h/live", true}}},
        {"an address without #EXTINF names itself; a name without an address is dropped",
         "#EXTM3U\nh/plain.m3u8\n#EXTINF:-1,Lost\n#EXTINF:-1,Found\nhttp://h/f.m3u8\n",
         {{"h/plain.m3u8", "h/plain.m3u8", true}, {"Found", "h/f.m3u8", true}}},
        {"a truncated #EXTINF: no name", "#EXTM3U\n#EXTINF:-1 tvg-name=\"cut\nhttp://h/x.m3u8\n", {{"", "h/x.m3u8", true}}},
        {"GBK without a mark: the system code page", "#EXTM3U\n#EXTINF:-1,\xD1\xEB\xCA\xD3\nhttp://h/c.m3u8\n",
         {{"\xD1\xEB\xCA\xD3", "h/c.m3u8", false}}},
        {"names outside the code page", "#EXTM3U\n#EXTINF:-1,\xED\x95\x9C\xEA\xB5\xAD \xD0\x9F\xD0\xB5\xD1\x80\xD0\xB2\xD1\x8B\xD0\xB9 \xF0\x9F\x93\xBA\nhttp://h/k\n",
         {{"\xED\x95\x9C\xEA\xB5\xAD \xD0\x9F\xD0\xB5\xD1\x80\xD0\xB2\xD1\x8B\xD0\xB9 \xF0\x9F\x93\xBA", "h/k", true}}},
        {"the text ends at a zero byte", std::string("#EXTM3U\n#EXTINF:-1,A\nhttp://h/a\n") + '\0' + "#EXTINF:-1,B\nhttp://h/b\n",
         {{"A", "h/a", true}}},
        {"nothing but the header", "#EXTM3U\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each text must also be recognised as M3U, including the one whose header follows a
        // byte-order mark.
        EXPECT_TRUE(catalogue::IsM3uText(c.text));
        EXPECT_EQ(RowsOf(c.text), c.rows);
    }
    // The header has to be complete and stand at the very start: one leading space or a missing
    // last character is enough to refuse the text.
    for (std::string_view other : {"<channels>", " #EXTM3U", "#EXTM3", ""}) EXPECT_FALSE(catalogue::IsM3uText(other)) << other;
}

TEST(M3uChannels, HostileTextsAreListedWithoutCrashOrHang) {
    // One line of 4 MB: one channel, named after itself.
    const std::string longLine = "#EXTM3U\n" + std::string(4 * 1024 * 1024, 'a');
    const std::vector<Row> rows = RowsOf(longLine);
    ASSERT_EQ(rows.size(), 1u);
    // Only the size is compared, so a failure does not print 4 MB.
    EXPECT_EQ(rows[0].address.size(), 4u * 1024 * 1024);
    // Invalid UTF-8: the system code page, byte for byte.
    EXPECT_EQ(RowsOf("#EXTM3U\n#EXTINF:-1,\xC3\x28\xFF\nhttp://h/x\n"), (std::vector<Row>{{"\xC3\x28\xFF", "h/x", false}}));
    // 100,000 channels, handed over in pieces, each in order.
    std::string many = "#EXTM3U\n";
    for (int i = 0; i < 100000; ++i) many += "#EXTINF:-1,C" + std::to_string(i) + "\nhttp://h/" + std::to_string(i) + "\n";
    const std::vector<Row> all = RowsOf(many);
    ASSERT_EQ(all.size(), 100000u);
    // The last row shows that name and address stayed paired over the whole run: a row lost or
    // doubled on the way would make them disagree with the count.
    EXPECT_EQ(all[99999], (Row{"C99999", "h/99999", true}));
}

}  // namespace

namespace {

// What a list says of each channel's guide travels with its row; the header's shift is every
// channel's that has none of its own.
TEST(M3uChannels, EachRowKeepsWhatTheListSaysOfItsGuide) {
    const std::string text =
        "#EXTM3U x-tvg-url=\"http://e/e.xml\" tvg-shift=\"8\"\n"
        "#EXTINF:-1 tvg-id=\"CCTV1\" tvg-name=\"CCTV-1\" tvg-logo=\"http://l/1.png\",CCTV-1 综合\nhttp://h/1.m3u8\n"
        "#EXTINF:-1 tvg-name=\"CCTV4\" tvg-shift=\"-1\",CCTV-4\nhttp://h/4.m3u8\n"
        "#EXTINF:-1,Plain\nhttp://h/p.m3u8\n"
        "http://h/unnamed.m3u8\n";
    std::vector<catalogue::GuideNames> guides;
    catalogue::ExtractM3uChannels(text, [&](const catalogue::ChannelRows& piece) {
        for (size_t i = 0; i < piece.Count(); ++i) guides.push_back(catalogue::DecodedGuideNames(piece.Guide(i)));
        return true;
    });
    ASSERT_EQ(guides.size(), 4u);
    // Puts the four fields in a fixed order, id, name, logo, shift, so one comparison covers them
    // all.
    const auto fields = [](const catalogue::GuideNames& g) { return std::vector<std::string>{g.id, g.name, g.logo, g.shift}; };
    // The channel has no shift of its own, so the 8 comes from the header.
    EXPECT_EQ(fields(guides[0]), (std::vector<std::string>{"CCTV1", "CCTV-1", "http://l/1.png", "8"}));
    // The channel's own -1 replaces the header's 8; it is not added to it. The missing id and logo
    // stay empty.
    EXPECT_EQ(fields(guides[1]), (std::vector<std::string>{"", "CCTV4", "", "-1"}));
    EXPECT_EQ(fields(guides[2]), (std::vector<std::string>{"", "", "", "8"}));
    // An address without an #EXTINF line gets no guide fields, not even the header's shift.
    EXPECT_EQ(fields(guides[3]), (std::vector<std::string>{"", "", "", ""}));
    // A separator inside a value cannot shift the fields.
    EXPECT_EQ(fields(catalogue::DecodedGuideNames(catalogue::EncodedGuideNames({"a\x1F" "b", "n", "", ""}))),
              (std::vector<std::string>{"a b", "n", "", ""}));
    // With all four fields empty the encoding is empty too, with no separators left in it.
    EXPECT_EQ(catalogue::EncodedGuideNames({}), "");
}

}  // namespace
