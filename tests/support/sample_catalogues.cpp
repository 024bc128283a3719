/*
 * Builds a large, repeatable channel text and extracts its rows in a single matcher run, giving
 * tests an input and a result to compare with. The content depends only on the line counter, so
 * every run yields the same bytes.
 */
#include "support/sample_catalogues.h"

#include "catalogue/channel_extraction.h"
#include "catalogue/regex_matcher.h"

namespace testing_support {

std::string MixedCatalogue() {
    const std::string yangshi = "\xD1\xEB\xCA\xD3";  // 央视 in GBK
    std::string text;
    for (int i = 0; text.size() < 3 * 1024 * 1024; ++i) {
        const std::string ending = i % 3 == 0 ? "\n" : "\r\n";
        std::string label;
        // Pieces alternate between one byte and four: i = 200 gives 3 pieces, 1 + 4 + 1 = 6 bytes.
        for (int k = 0; k < i % 197; ++k) label += k % 2 ? yangshi : "x";
        const std::string address = "127.0.0.1/" + std::string(static_cast<size_t>(i % 53), 'p') + std::to_string(i);
        text += "  <channel src=\"http://" + address + "\" label=\"" + label + "\" />" + ending;
        // Filler without a channel: i = 41 adds 1517 bytes, i = 0 only a line end.
        if (i % 41 == 0) text += std::string(static_cast<size_t>(i * 37 % 70000), 'f') + ending;
        if (i % 59 == 0) text += "// a comment, " + yangshi + " no channel" + ending;
        if (i % 97 == 0)
            text += "<c src=\"http://two/" + std::to_string(i) + "\" label=\"a\" /><c src=\"http://three\" label=\"b\" />" + ending;
    }
    return text + "<last src=\"http://127.0.0.1/last\" label=\"" + yangshi + "\" />";
}

ChannelTexts ChannelsMatchedWhole(std::string_view text) {
    catalogue::RegexMatcher matcher;
    ChannelTexts rows;
    if (!matcher.Run(catalogue::ChannelPattern(), text, false, false, true, true)) return rows;
    // Matches count from 1. The address is group 1 and the label group 2, so they are swapped to
    // put the label first.
    for (int i = 1; i <= matcher.MatchCount(); ++i) rows.emplace_back(matcher.SubMatchText(i, 2), matcher.SubMatchText(i, 1));
    return rows;
}

}  // namespace testing_support
