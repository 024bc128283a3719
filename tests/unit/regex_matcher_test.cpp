/*
 * Runs patterns over byte strings and reads the results back by number, counting matches and
 * captures from 1. A Run sets the state that all the other calls read, and it replaces what the
 * Run before it left, also when it fails; a clone reads the results of its source without a Run of
 * its own. Numbers out of range give empty text instead of an error. The last test works on
 * threads of its own, because it checks what the matcher does to a thread's COM state.
 */
#include "catalogue/channel_extraction.h"
#include "catalogue/regex_matcher.h"

#include <gtest/gtest.h>

#include <thread>

using catalogue::RegexMatcher;

namespace {

class RegexMatcherTest : public testing::Test {
protected:
    // googletest builds the fixture anew for each test, so a test starts with a matcher that has
    // not run. Within a test the results stay from one Run to the next.
    RegexMatcher matcher;
};

TEST_F(RegexMatcherTest, ChannelPatternTakesAddressAndLabelOfEachSnippet) {
    // The first snippet matches from the "//" after "http:", so its address is "h/one.m3u8"
    // without the scheme. Single quotes do not end a capture, because the lazy groups run on to
    // the whole text '" label="' or '" />'. The "Broken" snippet drops out, since "." does not
    // take the line feed in its label.
    const std::string subject =
        "<a src=\"http://h/one.m3u8\" label=\"One\" />\r\n"
        "x //two\"q\" label=\"Two \"2\"\" /> and //three\" LABEL=\"\" />\r\n"
        "<b src=\"http://broken\" label=\"Broken\r\n\" />\r\n"
        "//http://nested//inner\" label=\"N\" />";
    // The four flags are case-sensitive, multi-line, global and quote marker. Ignoring case lets
    // LABEL match, and the last flag turns the markers in the channel pattern into quotes.
    ASSERT_TRUE(matcher.Run(catalogue::ChannelPattern(), subject, false, false, true, true));
    ASSERT_EQ(matcher.MatchCount(), 4);
    const std::pair<std::string, std::string> expected[] = {
        {"h/one.m3u8", "One"}, {"two\"q", "Two \"2\""}, {"three", ""}, {"http://nested//inner", "N"}};
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(matcher.SubMatchText(i, 1), expected[i - 1].first) << i;
        EXPECT_EQ(matcher.SubMatchText(i, 2), expected[i - 1].second) << i;
    }
    EXPECT_EQ(matcher.SubMatchCount(), 2);
    // The pattern is given back as it was run, with quotes where the markers stood.
    EXPECT_EQ(matcher.GetPattern(), "//(.*?)\" label=\"(.*?)\" />");
}

TEST_F(RegexMatcherTest, OptionsAndDefaults) {
    struct Case {
        const char* what;
        std::string pattern, subject;
        bool caseSensitive, multiLine, global, quoteMarker;
        int matches;
    } cases[] = {
        {"case-insensitive and global when omitted", "abc", "xABCx abc", false, true, true, false, 2},
        {"case-sensitive", "abc", "xABCx abc", true, true, true, false, 1},
        {"not global: the first match only", "a", "aaa", false, true, false, false, 1},
        {"multi-line: ^ after a line feed", "^b", "a\nb", false, true, true, false, 1},
        {"single-line: ^ at the start only", "^b", "a\nb", false, false, true, false, 0},
        {"\".\" never takes a line feed", "a.b", "a\nb", false, true, true, false, 0},
        {"marker kept when not asked", catalogue::QuoteMarker() + "x", "\"x", false, true, true, false, 0},
        {"marker is a quote when asked", catalogue::QuoteMarker() + "x", "\"x", false, true, true, true, 1},
    };
    // One matcher serves all rows, so the options of one Run must not carry over into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(matcher.Run(c.pattern, c.subject, c.caseSensitive, c.multiLine, c.global, c.quoteMarker));
        EXPECT_EQ(matcher.MatchCount(), c.matches);
    }
    EXPECT_TRUE(matcher.Run("abc", "xABCx abc"));  // the defaults: case-insensitive, multi-line, global
    EXPECT_EQ(matcher.MatchCount(), 2);
}

TEST_F(RegexMatcherTest, EmptySubjectSucceedsWithNoMatches) {
    EXPECT_TRUE(matcher.Run("a", ""));
    EXPECT_EQ(matcher.MatchCount(), 0);
    // A Run without matches is a success, and asking for its first match is the ordinary
    // out-of-range case.
    EXPECT_EQ(matcher.MatchText(1), "");
}

TEST_F(RegexMatcherTest, FailuresAndOutOfRangeNumbersGiveEmptyResults) {
    EXPECT_EQ(matcher.MatchCount(), 0);  // before any Run
    EXPECT_EQ(matcher.SubMatchText(1, 1), "");
    EXPECT_EQ(matcher.GetPattern(), "");
    // The pattern does not compile. The return value reports it, and the calls below find no
    // results.
    EXPECT_FALSE(matcher.Run("(unclosed", "text (unclosed"));
    EXPECT_EQ(matcher.MatchCount(), 0);
    EXPECT_EQ(matcher.MatchText(1), "");
    EXPECT_EQ(matcher.SubMatchCount(), 0);

    // The matches are "ab" and "a". In the second one the optional group takes no part, which
    // reads as empty text, just like a capture number that does not exist.
    ASSERT_TRUE(matcher.Run("(a)(b)?", "ab a"));
    ASSERT_EQ(matcher.MatchCount(), 2);
    EXPECT_EQ(matcher.MatchText(0), "");
    EXPECT_EQ(matcher.MatchText(3), "");
    EXPECT_EQ(matcher.SubMatchText(1, 3), "");
    EXPECT_EQ(matcher.SubMatchText(1, 0), "");
    EXPECT_EQ(matcher.SubMatchText(2, 2), "") << "a capture that took no part";
    EXPECT_EQ(matcher.SubMatchText(1, 2), "b");
}

TEST_F(RegexMatcherTest, SecondRunReplacesTheFirst) {
    ASSERT_TRUE(matcher.Run("x(\\d)", "x1 x2 x3"));
    ASSERT_TRUE(matcher.Run("y(\\d)", "y9"));
    EXPECT_EQ(matcher.MatchCount(), 1);
    EXPECT_EQ(matcher.SubMatchText(1, 1), "9");
    // The replacement works on the subject of the last Run, so it is "y9" that becomes "[9]", and
    // nothing of "x1 x2 x3" is left.
    EXPECT_EQ(matcher.ReplaceMatches("[$1]"), "[9]");
}

TEST_F(RegexMatcherTest, DoubleByteTextRoundTripsAndPositionsAreByteOffsets) {
    const std::string yangshi = "\xD1\xEB\xCA\xD3";  // 央视 in GBK
    ASSERT_TRUE(matcher.Run("(.)(.)", yangshi));
    // Two characters of two bytes each fill the two groups once. Taken byte by byte, the same four
    // bytes would give two matches.
    ASSERT_EQ(matcher.MatchCount(), 1);
    EXPECT_EQ(matcher.SubMatchText(1, 1), "\xD1\xEB") << "'.' takes a whole double-byte character";
    // Positions count from 0, although matches count from 1: the b's of "aabbb" start at 2. For a
    // capture the position is that of the capture within the subject, so the y of "--xy" is at 3,
    // not at 1 within its match.
    int position = 0;
    ASSERT_TRUE(matcher.Run("b+", "aabbb"));
    EXPECT_EQ(matcher.MatchText(1, &position, true), "bbb");
    EXPECT_EQ(position, 2);
    ASSERT_TRUE(matcher.Run("x(y)", "--xy"));
    EXPECT_EQ(matcher.SubMatchText(1, 1, &position, true), "y");
    EXPECT_EQ(position, 3);
}

TEST_F(RegexMatcherTest, CloneSharesTheResults) {
    ASSERT_TRUE(matcher.Run("(\\w+)", "one two"));
    const auto clone = matcher.Clone();
    EXPECT_EQ(clone->MatchCount(), 2);
    EXPECT_EQ(clone->SubMatchText(2, 1), "two");
    // The clone also has the subject and the pattern, not just the matches: the space between the
    // two words is kept in the result.
    EXPECT_EQ(clone->ReplaceMatches("<$1>"), "<one> <two>");
}

TEST(RegexMatcherLifetime, LeavesTheThreadsComInitialisationAsItWas) {
    // A thread without COM, one in a single-threaded and one in the multithreaded apartment (where
    // the matcher's CoInitialize fails with RPC_E_CHANGED_MODE and must not be balanced).
    const struct {
        const char* what;
        bool initialise;
        DWORD model;
    } cases[] = {
        {"no COM", false, 0},
        {"single-threaded apartment", true, COINIT_APARTMENTTHREADED},
        {"multithreaded apartment", true, COINIT_MULTITHREADED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Neither start value can come from a run that worked, so a thread that stops early at its
        // assertion fails the checks below.
        HRESULT afterwards = E_FAIL;
        int matches = -1;
        // COM is initialised per thread, so each row needs a fresh one. The locals are captured by
        // reference, and they may be read only after join.
        std::thread([&] {
            if (c.initialise) {
                ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, c.model)));
            }
            {
                // The inner block ends the life of the matcher and its clone before the state is
                // measured. Otherwise an initialisation they still held would show up as S_FALSE.
                RegexMatcher matcher;
                matcher.Run("a", "a a");
                matches = matcher.MatchCount();
                auto clone = matcher.Clone();
            }
            // S_OK only on a thread that is not initialised; S_FALSE where it still is, as before.
            afterwards = CoInitializeEx(nullptr, c.initialise ? c.model : DWORD{COINIT_APARTMENTTHREADED});
            // S_OK and S_FALSE both have to be balanced, so this undoes the measuring call, and
            // the next line undoes the one at the start of the thread.
            CoUninitialize();
            if (c.initialise) CoUninitialize();
        }).join();
        EXPECT_EQ(afterwards, c.initialise ? S_FALSE : S_OK);
        EXPECT_EQ(matches, 2) << "the matcher works in the thread's apartment";
    }
}

}  // namespace
