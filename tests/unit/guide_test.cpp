// Programme guides: where a list's guides are, which guide channel is which list channel, and the
// guide's times.
#include "catalogue/guide_match.h"
#include "catalogue/guide_sources.h"
#include "catalogue/guide_time.h"
#include "base/file_io.h"
#include "base/user_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks that guide addresses are read out of a playlist's header, that list channels find their
// guide channels, and that XMLTV times become UTC seconds. Most tests are tables: each row holds
// an input and its expected answer, and the loop puts the row's text in the trace so a failure
// names it. An absent answer is kept apart from a zero one by std::optional, or by -1 where the
// answer is a position. The last test works on disk at the path base::UserSettingsFile gives,
// deleting that file before and after, so it cannot run alongside anything else that uses the
// file.
TEST(GuideSources, EveryAddressOfEveryHeaderAttributeInOrderOnce) {
    const struct {
        const char* what;
        std::string text;
        // Compared in order. The order goes by the attribute's spelling, not its place in the
        // line: url-tvg comes out before tvg-url although the text has them the other way round.
        std::vector<std::string> addresses;
    } cases[] = {
        {"x-tvg-url after a byte-order mark", "\xEF\xBB\xBF#EXTM3U x-tvg-url=\"http://e/e.xml\"\r\n#EXTINF:-1,A\r\nhttp://h/a\r\n",
         {"http://e/e.xml"}},
        {"several, by commas and spaces",
         "#EXTM3U x-tvg-url=\"http://a/1.xml.gz,https://b/2.xml, http://c/3.xml  http://d/4.xml\"\n",
         {"http://a/1.xml.gz", "https://b/2.xml", "http://c/3.xml", "http://d/4.xml"}},
        {"the other spellings, in order", "#EXTM3U tvg-url=\"http://t/t.xml\" url-tvg=\"http://u/u.xml\"\n",
         {"http://u/u.xml", "http://t/t.xml"}},
        {"each once, across repeated headers", "#EXTM3U x-tvg-url=\"http://a/g.xml\"\n#EXTM3U url-tvg=\"http://a/g.xml,http://b/g.xml\"\n",
         {"http://a/g.xml", "http://b/g.xml"}},
        {"only web addresses", "#EXTM3U x-tvg-url=\"file:///c:/g.xml,g.xml,ftp://f/g.xml,HTTP://h/g.xml\"\n", {"HTTP://h/g.xml"}},
        {"an attribute on a channel is no header", "#EXTM3U\n#EXTINF:-1 x-tvg-url=\"http://a/g.xml\",A\nhttp://h/a\n", {}},
        {"a value cut short", "#EXTM3U x-tvg-url=\"http://a/g.xml\n", {}},
        {"none", "#EXTM3U\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(catalogue::M3uGuideAddresses(c.text), c.addresses);
    }
    // A header of thousands of addresses gives no more than asked for.
    std::string many = "#EXTM3U x-tvg-url=\"";
    // Every address is different, so leaving out repeats cannot bring the count down; only the
    // limit can.
    for (int i = 0; i < 1000; ++i) many += "http://g/" + std::to_string(i) + ".xml,";
    // The closing quote is added here because a value without one gives no addresses at all. With
    // 1000 addresses and a limit of 101, exactly 101 must come back.
    EXPECT_EQ(catalogue::M3uGuideAddresses(many + "\"\n", 101).size(), 101u);

    const struct {
        const char* value;
        // No value means no usable shift, which differs from a shift of 0. "inf" and "nan" are
        // listed because the usual number parsers accept them, so a range check has to refuse them
        // too.
        std::optional<double> hours;
    } shifts[] = {{"8", 8}, {"+8", 8}, {" -1.5 ", -1.5}, {"0", 0}, {"25", std::nullopt}, {"8h", std::nullopt}, {"", std::nullopt},
                  {"inf", std::nullopt}, {"nan", std::nullopt}};
    for (const auto& s : shifts) {
        SCOPED_TRACE(s.value);
        EXPECT_EQ(catalogue::TvgShiftHours(s.value), s.hours);
    }
}

TEST(GuideMatch, ChannelsFindTheirGuideChannelByIdThenByName) {
    // The numbers at the right are the positions the cases below expect. Entries 2 and 3 differ
    // only by a plus sign, and entries 4 and 5 share most of a display name.
    const std::vector<catalogue::GuideChannelNames> guide = {
        {L"CCTV1", {L"CCTV-1 综合"}},                 // 0
        {L"CCTV-4", {L"CCTV-4 中文国际"}},            // 1
        {L"cctv5+", {L"CCTV-5+ 体育赛事"}},           // 2
        {L"CCTV5", {}},                               // 3
        {L"123", {L"湖南卫视"}},                      // 4
        {L"hunan.cn", {L"Hunan TV", L"湖南卫视 HD"}},  // 5
        {L"BTV_News", {}},                            // 6
    };
    const struct {
        const char* what;
        catalogue::ListChannelNames channel;
        // A position in the guide, or -1 for no match. The first case shows the priority: its name
        // is entry 4's display name, yet its id hunan.cn leads to 5.
        int found;
    } cases[] = {
        {"the tvg-id first", {L"hunan.cn", L"", L"湖南卫视"}, 5},
        {"an id, case-blind", {L"CCTV-4", L"", L"四套"}, 1},
        {"the tvg-name without its hyphen", {L"", L"CCTV4", L"中文国际"}, 1},
        {"the name's first word", {L"", L"", L"CCTV-1 综合"}, 0},
        {"full width", {L"", L"", L"ＣＣＴＶ１"}, 0},
        {"a display name", {L"", L"", L"hunan tv"}, 5},
        {"spaces and underscores left out", {L"", L"", L"BTV News"}, 6},
        {"5+ is not 5", {L"", L"", L"CCTV-5+"}, 2},
        {"5 is not 5+", {L"", L"", L"CCTV5"}, 3},
        {"an unknown id, then the name", {L"nope", L"", L"CCTV4"}, 1},
        {"nothing alike", {L"", L"", L"凤凰卫视"}, -1},
        {"nothing at all", {L"", L"", L""}, -1},
    };
    std::vector<catalogue::ListChannelNames> list;
    // All cases go into one list and one call. An id shared by channels of different names is
    // ignored, so a new case must not repeat another case's tvg-id.
    for (const auto& c : cases) list.push_back(c.channel);
    const std::vector<int> found = catalogue::MatchGuideChannels(guide, list);
    // The loop below indexes the result by list position, so a wrong size has to stop the test
    // here.
    ASSERT_EQ(found.size(), list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(found[i], cases[i].found);
    }
}

// Some lists give one numeric tvg-id to channels of different names: the id names none of them,
// their names decide. The same id on channels of one name is kept.
TEST(GuideMatch, AnIdSharedByChannelsOfDifferentNamesIsNotTrusted) {
    const std::vector<catalogue::GuideChannelNames> guide = {{L"123", {L"湖南卫视"}}, {L"CCTV1", {}}, {L"7", {L"Seven"}}};
    const std::vector<int> found = catalogue::MatchGuideChannels(
        guide, {{L"123", L"", L"CCTV-1"}, {L"123", L"", L"湖南卫视"}, {L"123", L"", L"Unknown"}, {L"7", L"", L"Other"}, {L"7", L"", L"other"}});
    // Id 123 stands on three different names, so names decide: CCTV-1 finds entry 1, 湖南卫视 finds
    // entry 0 and Unknown finds nothing. Id 7 stands on "Other" and "other", which count as one
    // name, so both keep entry 2 although it is called Seven.
    EXPECT_EQ(found, (std::vector<int>{1, 0, -1, 2, 2}));
}

TEST(GuideTime, XmltvTimesWithTheirZonesAndShifts) {
    // 2023-12-15 19:00 in China is 11:00 UTC.
    constexpr int64_t kElevenUtc = 1702638000;
    const struct {
        const char* text;
        std::optional<int64_t> utc;
    } cases[] = {
        {"20231215190000 +0800", kElevenUtc},
        {"20231215110000 +0000", kElevenUtc},
        {"20231215110000", kElevenUtc},
        {"202312151100 +0000", kElevenUtc},
        {"20231215050000 -0600", kElevenUtc},
        {"20231215163000 +0530", kElevenUtc},
        {"20231215", kElevenUtc - 11 * 3600},
        {"20240229000000 +0000", 1709164800},
        {"19700101000000", 0},
        {"20231230000000\t+0800", 1703865600},
        {"20230229000000 +0000", std::nullopt},
        {"20231215240000 +0800", std::nullopt},
        {"20231215190000 +1500", std::nullopt},
        {"20231215190000 0800", std::nullopt},
        {"20231215190000 +08", std::nullopt},
        {"2023121519000", std::nullopt},
        {"20231315190000", std::nullopt},
        {"", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The zone is subtracted: 16:30 +0530 and 05:00 -0600 are both 11:00 UTC. Without a zone
        // the time is taken as UTC, and a bare date is its midnight, 11 hours earlier. The 1970
        // row must give 0, not an absent value.
        EXPECT_EQ(catalogue::XmltvTimeToUtc(c.text), c.utc);
    }
    const auto shifted = catalogue::ShiftedProgrammeTimes("20231215190000 +0800", "20231215193000 +0800", -1.5);
    ASSERT_TRUE(shifted);
    // A shift of -1.5 hours is -5400 seconds, so 11:00 UTC becomes 09:30. The stop, 11:30, becomes
    // 10:00, which is 3600 before eleven.
    EXPECT_EQ(shifted->start, kElevenUtc - 5400);
    EXPECT_EQ(shifted->stop, kElevenUtc - 3600);
    // A programme whose stop is not after its start, or with a broken time, is none.
    EXPECT_FALSE(catalogue::ShiftedProgrammeTimes("20231215190000 +0800", "20231215190000 +0800", 0));
    EXPECT_FALSE(catalogue::ShiftedProgrammeTimes("20231215190000 +0800", "20231215180000 +0800", 0));
    EXPECT_FALSE(catalogue::ShiftedProgrammeTimes("20231215190000 +0800", "", 0));
}

}  // namespace

namespace {

// The guides the user names in Velmo.ini: every url line of [guide], web addresses only, each once.
TEST(GuideSources, TheUsersOwnGuidesFromVelmoIni) {
    const std::wstring file = base::UserSettingsFile();
    // A file left by an earlier run would spoil the next check, which expects no guides when there
    // is no file.
    DeleteFileW(file.c_str());
    EXPECT_TRUE(base::GuideSettingAddresses().empty());
    // Keys match case-blind and with spaces around them, as in "URL = ". The near misses must stay
    // out: "other" and "urls" are different keys, and the last url line belongs to [player].
    const std::string settings =
        "[network]\r\nudpxy=http://r:4022\r\n[guide]\r\nurl=http://a/e.xml\r\nURL = https://b/g.xml.gz \r\nurl=ftp://c/g.xml\r\n"
        "other=http://d/x.xml\r\nurl=http://a/e.xml\r\nurls=http://e/x.xml\r\n[player]\r\nurl=http://f/x.xml\r\n";
    ASSERT_TRUE(base::ReplaceFile(file, settings));
    EXPECT_EQ(base::GuideSettingAddresses(), (std::vector<std::wstring>{L"http://a/e.xml", L"https://b/g.xml.gz"}));
    DeleteFileW(file.c_str());
}

}  // namespace
