// Reading XMLTV guides with the platform's SAX reader: what is kept of a guide, plain or gzip, and
// what becomes of broken and hostile ones.
#include "catalogue/guide_input.h"
#include "catalogue/guide_reader.h"
#include "base/text_encoding.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// 2023-12-15 19:00 in China, 11:00 UTC.
constexpr int64_t kSevenPm = 1702638000;

// Each entry tests a rule. The 19:30 programme is written before the 19:00 one, so the order by
// start has to be made by the reader. One programme has no length, one has an unreadable start,
// one belongs to a channel that is not asked for and one to a channel never declared. The DOCTYPE
// names an outside file but declares nothing itself, and such a guide must still be read.
const std::string kGuide =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n"
    "<tv generator-info-name=\"test\">\n"
    "  <channel id=\"CCTV1\"><display-name lang=\"zh\">CCTV-1 综合</display-name><icon src=\"http://l/1.png\"/></channel>\n"
    "  <channel id=\"CCTV4\"><display-name>CCTV-4</display-name><display-name>中文国际</display-name></channel>\n"
    "  <programme start=\"20231215193000 +0800\" stop=\"20231215200000 +0800\" channel=\"CCTV1\">"
    "<title lang=\"zh\">焦点访谈</title><title lang=\"en\">Focus</title></programme>\n"
    "  <programme start=\"20231215190000 +0800\" stop=\"20231215193000 +0800\" channel=\"CCTV1\">"
    "<title>新闻联播</title><sub-title>第一集</sub-title><desc>今日要闻 &amp; 天气</desc><category>新闻</category></programme>\n"
    "  <programme start=\"20231215200000 +0800\" stop=\"20231215200000 +0800\" channel=\"CCTV1\"><title>零长度</title></programme>\n"
    "  <programme start=\"yesterday\" stop=\"20231215210000 +0800\" channel=\"CCTV1\"><title>坏时间</title></programme>\n"
    "  <programme start=\"20231215190000 +0800\" stop=\"20231215200000 +0800\" channel=\"CCTV4\"><title>中国新闻</title></programme>\n"
    "  <programme start=\"20231215190000 +0800\" stop=\"20231215200000 +0800\" channel=\"NOWHERE\"><title>无频道</title></programme>\n"
    "</tv>\n";

// Packs the whole text in a single deflate call, which works because the output buffer is made
// large enough beforehand.
std::string Gzip(const std::string& text) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // format.
    deflateInit2(&stream, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound needs the initialised stream, as the bound depends on its settings. With that
    // much room Z_FINISH can complete in one call.
    std::string packed(deflateBound(&stream, text.size()), '\0');
    // zlib declares its input pointer without const, but deflate only reads from it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_out = static_cast<uInt>(packed.size());
    deflate(&stream, Z_FINISH);
    // The buffer had the size of the worst case; what lies behind the packed bytes must not become
    // part of the data.
    packed.resize(stream.total_out);
    deflateEnd(&stream);
    return packed;
}

// A source that hands the bytes over a few at a time, as a network or a file would.
struct Bytes {
    std::string data;
    size_t at = 0;
    // Small enough to split tags, multi-byte characters and the ten-byte gzip header between two
    // reads.
    size_t step = 7;
    // Gives the smallest of the room offered, the step and what is left. Once everything is handed
    // over that is 0, which marks the end.
    size_t operator()(char* buffer, size_t size) {
        const size_t count = std::min({size, step, data.size() - at});
        std::memcpy(buffer, data.data() + at, count);
        at += count;
        return count;
    }
};

// Reads a guide and keeps the programmes of CCTV1 alone. The callback answers with one flag for
// each channel, in the order it was given them.
catalogue::GuideReading Read(const std::string& bytes, uint64_t maxBytes = 1 << 30) {
    Bytes source{bytes};
    // std::ref lets the reader advance this very object. A copy would carry the whole text and a
    // reading position of its own.
    return catalogue::ReadXmltvGuide(std::ref(source), [](const std::vector<catalogue::GuideChannelNames>& channels) {
        std::vector<bool> keep;
        for (const auto& channel : channels) keep.push_back(channel.id == L"CCTV1");
        return keep;
    }, maxBytes);
}

TEST(GuideReading, KeepsTheProgrammesOfTheChannelsAskedForPlainAndGzip) {
    for (const bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "gzip" : "plain");
        const catalogue::GuideReading reading = Read(packed ? Gzip(kGuide) : kGuide);
        ASSERT_TRUE(reading.read) << reading.error;
        const catalogue::ProgrammeGuide& guide = reading.guide;
        // Both channels stay listed with their names, though only one of them was asked for; the
        // choice affects programmes alone.
        ASSERT_EQ(guide.channels.size(), 2u);
        EXPECT_EQ(guide.channels[0].id, L"CCTV1");
        EXPECT_EQ(guide.channels[0].displayNames, std::vector<std::wstring>{L"CCTV-1 综合"});
        EXPECT_EQ(guide.channels[1].displayNames, (std::vector<std::wstring>{L"CCTV-4", L"中文国际"}));
        EXPECT_EQ(guide.icons[0], "http://l/1.png");
        // Only CCTV1's, by start; the empty one and the one with a broken time are left out.
        ASSERT_EQ(guide.programmes.size(), 2u);
        // programmes runs parallel to channels, so index 1 is CCTV4. Its programme is valid and is
        // missing only because the callback did not ask for it.
        EXPECT_TRUE(guide.programmes[1].empty());
        ASSERT_EQ(guide.programmes[0].size(), 2u);
        const auto& first = guide.programmes[0][0];
        EXPECT_EQ(first.start, kSevenPm);
        // Half an hour, 1800 seconds: the programme from 19:00 to 19:30 comes first although the
        // text has it second.
        EXPECT_EQ(first.stop, kSevenPm + 1800);
        EXPECT_EQ(guide.Text(first.title), "新闻联播");
        EXPECT_EQ(guide.Text(first.subTitle), "第一集");
        EXPECT_EQ(guide.Text(first.description), "今日要闻 & 天气");
        EXPECT_EQ(guide.Text(guide.programmes[0][1].title), "焦点访谈") << "the first title of several";
        // A programme without a description reads as empty text, not as an error.
        EXPECT_EQ(guide.Text(guide.programmes[0][1].description), "");
        EXPECT_EQ(guide.ProgrammeCount(), 2u);
    }
}

// Each bad guide gives a line saying what is wrong, and no programmes; none hangs or crashes.
TEST(GuideReading, BrokenAndHostileGuidesAreRefusedWithAReason) {
    // 101 elements are opened and none is closed. The expected reason is the depth, so that has to
    // be noticed before the missing end tags are.
    std::string deep = "<tv>";
    for (int i = 0; i < 100; ++i) deep += "<a>";
    // Each entity repeats the one before ten times: a is 10 characters, b 100, c 1000 and d 10000,
    // so the ten uses of d would make 100000. The expected reason is the internal subset that
    // declares them, not the size they grow to.
    const std::string laughs =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE tv [\n <!ENTITY a \"aaaaaaaaaa\">\n <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
        " <!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n <!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n]>\n"
        "<tv><channel id=\"x\"><display-name>&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;</display-name></channel></tv>\n";
    const std::string external =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE tv [<!ENTITY e SYSTEM \"http://127.0.0.1:1/secret\">]>\n<tv>&e;</tv>\n";
    const std::string packed = Gzip(kGuide);
    const struct {
        const char* what;
        std::string bytes;
        // An empty string is found in any text, so those cases ask only that there is some reason,
        // whatever it says.
        const char* says;  // a part of the reason
        // One case alone sets this, to 100 bytes, which is less than kGuide has; the others keep
        // the default of 1 GiB.
        uint64_t most = 1 << 30;
    } cases[] = {
        {"malformed XML", "<tv><channel id=\"a\"></tv>", "line "},
        {"a truncated gzip", packed.substr(0, packed.size() / 2), "gzip data ends early"},
        {"an HTML error page", "<!DOCTYPE html>\n<html><body><h1>502 Bad Gateway</h1></body></html>", "root element is <html>"},
        {"a billion laughs", laughs, "internal subset"},
        {"an external entity", external, "internal subset"},
        {"an entity never declared", "<tv><channel id=\"a\"><display-name>&nope;</display-name></channel></tv>", "line "},
        {"nesting without end", deep, "nested deeper"},
        {"larger than its bound", kGuide, "larger than", 100},
        {"no XML at all", std::string(70000, 'x'), "no root element"},
        {"nothing", "", ""},
        {"a gzip of nothing XML", Gzip("{\"error\": 404}"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const catalogue::GuideReading reading = Read(c.bytes, c.most);
        EXPECT_FALSE(reading.read);
        // Checked on its own because the search below would also succeed on an empty error when
        // the case expects no particular words.
        EXPECT_FALSE(reading.error.empty());
        EXPECT_NE(reading.error.find(c.says), std::string::npos) << reading.error;
        // What was read before the error must not be passed on as half a guide.
        EXPECT_EQ(reading.guide.ProgrammeCount(), 0u);
    }
}

}  // namespace

namespace {

// What is on now and next, at the edges of programmes, in a gap, before and after the guide, and
// with the list's shift.
TEST(GuideReading, WhatIsOnNowAndNext) {
    // Start, stop and title come first in each. The first two programmes meet at 2000, and between
    // 3000 and 4000 there is a gap.
    const std::vector<catalogue::GuideProgramme> programmes = {
        {1000, 2000, 1, 0, 0}, {2000, 3000, 2, 0, 0}, {4000, 5000, 3, 0, 0}};
    const struct {
        // The shift is taken off the time before looking: 2500 with a shift of 1000 asks for 1500,
        // as does 500 with -1000, and both find title 1 with 2 next. A stop is exclusive, so at
        // 2000 title 2 is on and no longer 1.
        int64_t at, shift;
        int now, next;  // titles; 0: none
    } cases[] = {
        {999, 0, 0, 1}, {1000, 0, 1, 2}, {1999, 0, 1, 2}, {2000, 0, 2, 3}, {3000, 0, 0, 3}, {3500, 0, 0, 3},
        {4999, 0, 3, 0}, {5000, 0, 0, 0}, {2500, 1000, 1, 2}, {500, -1000, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.at) + " shifted " + std::to_string(c.shift));
        const catalogue::NowAndNext found = catalogue::ProgrammesAt(programmes, c.at, c.shift);
        // now and next are null where there is no programme. Titles here begin at 1, which leaves
        // 0 free to stand for none.
        EXPECT_EQ(found.now ? static_cast<int>(found.now->title) : 0, c.now);
        EXPECT_EQ(found.next ? static_cast<int>(found.next->title) : 0, c.next);
    }
    // An empty list must give nothing instead of reading a first programme that is not there.
    EXPECT_FALSE(catalogue::ProgrammesAt({}, 1000).now);
}

}  // namespace
