#include "catalogue/channel_extraction.h"

#include "catalogue/regex_matcher.h"
#include "ui/text_encoding.h"

namespace catalogue {
namespace {

constexpr size_t kPieceBytes = 512 * 1024;

std::string_view NextPiece(std::string_view text, size_t start) {
    size_t end = start + kPieceBytes;
    if (end >= text.size()) return text.substr(start);
    const size_t lineFeed = text.find('\n', end);
    end = lineFeed == std::string_view::npos ? text.size() : lineFeed + 1;
    return text.substr(start, end - start);
}

}  // namespace

std::string ChannelPattern() { return ui::WideToAnsi(L"//(.*?)#引号 label=#引号(.*?)#引号 />"); }

ChannelExtraction ExtractChannels(std::string_view text,
                                  const std::function<bool(const std::string& label, const std::string& address)>& take) {
    RegexMatcher matcher;
    const std::string pattern = ChannelPattern();
    ChannelExtraction result;
    size_t start = 0;
    do {
        const std::string_view piece = NextPiece(text, start);
        start += piece.size();
        if (piece.find("//") == std::string_view::npos && !text.empty()) continue;
        if (!matcher.Run(pattern, piece, false, false, true, true)) {
            result.failed = true;
            return result;
        }
        const int count = matcher.MatchCount();
        for (int i = 1; i <= count; ++i) {
            if (!take(matcher.SubMatchText(i, 2), matcher.SubMatchText(i, 1))) {
                result.stopped = true;
                return result;
            }
            ++result.channels;
        }
    } while (start < text.size());
    return result;
}

}  // namespace catalogue
