// Channels matched in pieces on several threads against one run of the matcher over the whole
// text; the row store; finding rows by the first letters of their labels.
#include "catalogue/channel_extraction.h"
#include "catalogue/thread_trial.h"
#include "catalogue/channel_rows.h"
#include "support/sample_catalogues.h"
#include "base/text_encoding.h"
#include "ui/virtual_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

using catalogue::ChannelRows;

namespace {

using Rows = testing_support::ChannelTexts;
using testing_support::MixedCatalogue;

Rows MatchedInPieces(std::string_view text, catalogue::MatchingThreads threads, size_t* handOvers = nullptr) {
    Rows rows;
    size_t pieces = 0;
    const auto result = catalogue::ExtractChannels(text, threads, [&](const ChannelRows& piece) {
        for (size_t i = 0; i < piece.Count(); ++i) rows.emplace_back(piece.Label(i), piece.Address(i));
        ++pieces;
        return true;
    });
    EXPECT_FALSE(result.failed);
    EXPECT_EQ(result.channels, rows.size());
    if (handOvers) *handOvers = pieces;
    return rows;
}

TEST(ChannelExtraction, PiecesOnAnyNumberOfThreadsGiveExactlyTheMatchesOfTheWholeText) {
    const std::string text = MixedCatalogue();
    const Rows expected = testing_support::ChannelsMatchedWhole(text);
    ASSERT_GT(expected.size(), 2000u);
    EXPECT_EQ(expected.back(), Rows::value_type("\xD1\xEB\xCA\xD3", "127.0.0.1/last"));
    // All threads at work from the start, and two that must first show that they pay.
    for (const catalogue::MatchingThreads threads :
         {catalogue::MatchingThreads{1, false}, {2, false}, {5, false}, {2, true}}) {
        SCOPED_TRACE(testing::Message() << threads.most << (threads.onlyWhereFaster ? " after a trial" : ""));
        size_t handOvers = 0;
        const Rows rows = MatchedInPieces(text, threads, &handOvers);
        EXPECT_GT(handOvers, 10u) << "the text was cut into pieces";
        ASSERT_EQ(rows.size(), expected.size());
        for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i], expected[i]) << "row " << i;
    }
}

TEST(ChannelExtraction, TheTextEndsAtItsFirstZeroByteWhereverThePiecesFall) {
    const std::string whole = MixedCatalogue();
    for (size_t at : {size_t{0}, size_t{5}, size_t{20000}, whole.size() / 2, whole.size() - 3}) {
        SCOPED_TRACE(at);
        std::string text = whole;
        text[at] = '\0';
        text.insert(text.size() / 3 * 2, std::string(1, '\0'));  // a later one changes nothing
        const Rows expected = testing_support::ChannelsMatchedWhole(base::TextFromBytes(text));
        EXPECT_EQ(MatchedInPieces(text, {2, false}), expected);
    }
}

TEST(ChannelExtraction, SmallAndEmptyTextsAndAStoppingTaker) {
    EXPECT_EQ(MatchedInPieces("", {2, false}), Rows{});
    EXPECT_EQ(MatchedInPieces("no channel here\r\n", {2, false}), Rows{});
    EXPECT_EQ(MatchedInPieces("<c src=\"http://h/a\" label=\"A\" />", {2, false}), (Rows{{"A", "h/a"}}));

    const std::string text = MixedCatalogue();
    size_t handedOver = 0;
    const auto result = catalogue::ExtractChannels(text, {2, false}, [&](const ChannelRows& piece) {
        handedOver += piece.Count();
        return false;
    });
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.channels, 0u) << "a refused hand-over is not counted";
    EXPECT_GT(handedOver, 0u);
}

// A scheme other than http before the "//" stays with the address (the player needs it to play
// over https, through udpxy, or to say what it cannot play); http is left out as it always was.
TEST(ChannelExtraction, AddressesKeepEverySchemeButHttp) {
    const std::string text =
        "<c src=\"http://h/a.m3u8\" label=\"A\" />\r\n"
        "<c src=\"HTTPS://h/b.m3u8\" label=\"B\" />\r\n"
        "<c src=\"rtp://127.0.0.11:1234\" label=\"C\" />\r\n"
        "<c src=\"udp://@127.0.0.12:5000\" label=\"D\" />\r\n"
        "<c src=\"rtsp://cam.local/live\" label=\"E\" />\r\n"
        "<c src=\"//h/f.m3u8\" label=\"F\" />\r\n"
        "<c src=\"Http://h/g.flv\" label=\"G\" />\r\n";
    EXPECT_EQ(MatchedInPieces(text, {2, false}),
              (Rows{{"A", "h/a.m3u8"}, {"B", "https://h/b.m3u8"}, {"C", "rtp://127.0.0.11:1234"},
                    {"D", "udp://@127.0.0.12:5000"}, {"E", "rtsp://cam.local/live"}, {"F", "h/f.m3u8"}, {"G", "h/g.flv"}}));
}

// A text that cannot be read to its end, or rows the taker cannot keep: the extraction fails,
// with exactly the rows before handed over, and every thread ends (no terminate, no hang).
TEST(ChannelExtraction, AFailedReadOrTakerEndsItAsFailedWithTheRowsBefore) {
    const std::string text = MixedCatalogue();
    const Rows expected = testing_support::ChannelsMatchedWhole(text);
    for (const size_t readable : {size_t{0}, size_t{100}, text.size() / 3, text.size() - 1}) {
        SCOPED_TRACE(readable);
        size_t position = 0;
        const catalogue::TextReader read = [&](char* buffer, size_t size, size_t& got) {
            got = std::min(size, readable - position);
            if (got == 0) return false;  // the storage fails here
            std::memcpy(buffer, text.data() + position, got);
            position += got;
            return true;
        };
        Rows rows;
        const auto result = catalogue::ExtractChannels(read, text.size(), {2, false}, [&](const ChannelRows& piece) {
            for (size_t i = 0; i < piece.Count(); ++i) rows.emplace_back(piece.Label(i), piece.Address(i));
            return true;
        });
        EXPECT_TRUE(result.failed);
        EXPECT_EQ(result.channels, rows.size());
        ASSERT_LE(rows.size(), expected.size());
        EXPECT_TRUE(std::equal(rows.begin(), rows.end(), expected.begin())) << "the rows before are the file's first";
    }
    for (const unsigned threads : {1u, 3u}) {
        size_t pieces = 0;
        const auto result = catalogue::ExtractChannels(text, {threads, false}, [&](const ChannelRows&) -> bool {
            if (++pieces == 3) throw std::bad_alloc();
            return true;
        });
        EXPECT_TRUE(result.failed);
        EXPECT_GT(result.channels, 0u);
        EXPECT_EQ(pieces, 3u);
    }
}

TEST(ThreadTrial, KeepsThreadsSideBySideOnlyWhereTheyGetThroughFaster) {
    using Stage = catalogue::ThreadTrial::Stage;
    // Seconds pieces of the same size take one thread alone, and each thread beside another.
    const struct {
        std::vector<double> alone, sideBySide;
        unsigned kept;
    } cases[] = {
        {{0.010}, {0.010}, 2},  // threads that do not hinder each other: twice as fast
        {{0.010}, {0.014}, 2},
        {{0.010}, {0.016}, 1},  // hardly faster than one thread
        {{0.010}, {0.034}, 1},  // an engine that serialises its threads: slower than one alone
        {{0.030, 0.010}, {0.034, 0.020}, 1},  // a busy moment in either stage does not decide
        {{0.010, 0.030}, {0.030, 0.011}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.alone.front() << " " << c.sideBySide.front());
        catalogue::ThreadTrial trial(2, true);
        EXPECT_EQ(trial.Allowed(), 1u);
        for (size_t i = 0; i < 100 && trial.Now() == Stage::Alone; ++i)
            trial.Record(Stage::Alone, 1000, c.alone[i % c.alone.size()]);
        ASSERT_EQ(trial.Now(), Stage::SideBySide);
        EXPECT_EQ(trial.Allowed(), 2u);
        trial.Record(Stage::Alone, 1000, 0.001);  // claimed before the second thread was let in: not counted
        for (size_t i = 0; i < 100 && trial.Now() == Stage::SideBySide; ++i)
            trial.Record(Stage::SideBySide, 1000, c.sideBySide[i % c.sideBySide.size()]);
        ASSERT_EQ(trial.Now(), Stage::Decided);
        EXPECT_EQ(trial.Allowed(), c.kept);
    }
    const catalogue::ThreadTrial withoutTrial(5, false);
    EXPECT_EQ(withoutTrial.Now(), Stage::Decided);
    EXPECT_EQ(withoutTrial.Allowed(), 5u);
}

TEST(ChannelRows, KeepsEveryCellWholeAcrossBlocksAndAppends) {
    ChannelRows rows, more;
    const std::string big(5 * 1024 * 1024, 'b');  // larger than any block
    rows.Append("one", "h/1");
    rows.Append("", "");
    rows.Append(big, std::string(700, 'a'));
    for (int i = 0; i < 20000; ++i) more.Append("label " + std::to_string(i), "h/" + std::to_string(i));
    rows.Append(more);
    ASSERT_EQ(rows.Count(), 20003u);
    EXPECT_EQ(rows.Label(0), "one");
    EXPECT_EQ(rows.Address(0), "h/1");
    EXPECT_EQ(rows.Cell(1, 0), "");
    EXPECT_EQ(rows.Label(2), big);
    EXPECT_EQ(rows.Address(2), std::string(700, 'a'));
    EXPECT_EQ(rows.Label(20002), "label 19999");
    EXPECT_EQ(rows.Address(20002), "h/19999");
    EXPECT_EQ(rows.Cell(20003, 0), "") << "past the end";
    EXPECT_EQ(rows.Cell(0, 2), "") << "no options";
    EXPECT_EQ(rows.Cell(0, 3), "") << "no fourth column";
    rows.Release();
    EXPECT_EQ(rows.Count(), 0u);
}

class StoreRows : public ui::RowSource {
public:
    explicit StoreRows(std::initializer_list<const char*> labels) {
        for (const char* label : labels) rows.Append(label, "");
    }
    size_t RowCount() const override { return rows.Count(); }
    std::string_view CellText(size_t row, int column) const override { return rows.Cell(row, column); }
    ChannelRows rows;
};

TEST(FindRow, TypeAheadFindsTheNextLabelBeginningWithTheLetters) {
    // 0 CCTV-1, 1 cctv-2, 2 央视 (GBK D1 EB CA D3), 3 a label whose trail byte is "A" (81 41), 4 CCTV
    const StoreRows rows({"CCTV-1", "cctv-2", "\xD1\xEB\xCA\xD3", "\x81\x41x", "CCTV"});
    struct Case {
        const char* text;
        size_t start;
        bool wrap, partial;
        int found;
    } cases[] = {
        {"cc", 0, false, true, 0},  {"cc", 1, false, true, 1},   {"CC", 2, false, true, 4},
        {"cc", 5, true, true, 0},   {"cc", 5, false, true, -1},  {"\xD1\xEB", 0, false, true, 2},
        {"\x81\x61", 0, true, true, -1},  // a trail byte is no letter: "a" does not stand for "A"
        {"\x81\x41", 0, true, true, 3},   {"cctv", 0, false, false, 4},  {"zz", 0, true, true, -1},
        {"", 3, false, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " from " + std::to_string(c.start));
        EXPECT_EQ(ui::FindRow(rows, c.text, c.start, c.wrap, c.partial), c.found);
    }
}

}  // namespace
