/*
 * Splits the query of a player page address at each "&" to read the stream address and the
 * channel's request options from it. The stream address may stand there unescaped, so its own
 * parameters look like the page's; a fixed set of page keys decides where it ends. Both functions
 * work on the given text alone and give an empty result when there is no query.
 */
#include "player/page_stream.h"

#include "base/text_encoding.h"
#include "player/player_page.h"

namespace player {
namespace {

// decodeURIComponent, which the page reads its query with: a piece it cannot decode stays as it is.
std::wstring DecodedComponent(std::wstring_view piece) {
    std::wstring decoded;
    return base::PercentDecodeUtf8(piece, decoded) ? decoded : std::wstring(piece);
}

bool IsPageKey(std::wstring_view key) {
    for (std::wstring_view known : {L"c", L"p", L"f", L"a", L"s", L"b", L"wh", L"lv", L"velmo_h"}) {
        if (key == known) return true;
    }
    return false;
}

}  // namespace

std::wstring StreamOfPage(std::wstring_view pageAddress) {
    const size_t query = pageAddress.find(L'?');
    if (query == std::wstring_view::npos) return {};
    std::wstring_view search = pageAddress.substr(query + 1);
    search = search.substr(0, search.find(L'#'));
    std::wstring stream;
    bool found = false, inStream = false;
    while (true) {
        const size_t end = search.find(L'&');
        const std::wstring_view piece = search.substr(0, end);
        if (!piece.empty()) {
            const size_t equals = piece.find(L'=');
            const std::wstring key = DecodedComponent(piece.substr(0, equals));
            if (IsPageKey(key)) {
                inStream = key == L"a" && !found;
                if (inStream) {
                    found = true;
                    stream = equals == std::wstring_view::npos ? std::wstring() : DecodedComponent(piece.substr(equals + 1));
                }
            } else if (inStream) {
                stream += L'&' + DecodedComponent(piece);
            }
        }
        // Tested before the step below, because npos + 1 wraps to 0 and the loop would read the
        // last piece forever.
        if (end == std::wstring_view::npos) break;
        search.remove_prefix(end + 1);
    }
    return stream;
}

base::ChannelOptions OptionsOfPage(std::wstring_view pageAddress) {
    const size_t query = pageAddress.find(L'?');
    if (query == std::wstring_view::npos) return {};
    std::wstring_view search = pageAddress.substr(query + 1);
    search = search.substr(0, search.find(L'#'));
    const std::wstring key = base::AnsiToWide(OptionsKey) + L"=";
    while (!search.empty()) {
        const size_t end = search.find(L'&');
        const std::wstring_view piece = search.substr(0, end);
        // This takes off only the outer percent-encoding, put on the options as a whole;
        // DecodedChannelOptions reads the form inside.
        if (piece.substr(0, key.size()) == key) return base::DecodedChannelOptions(base::WideToUtf8(DecodedComponent(piece.substr(key.size()))));
        // The stream address comes after the options: what follows it is no key of the page's.
        if (piece.substr(0, 2) == L"a=") return {};
        search.remove_prefix(end == std::wstring_view::npos ? search.size() : end + 1);
    }
    return {};
}

}  // namespace player
