#include "catalogue/m3u_channels.h"

#include "base/text_encoding.h"

#include <windows.h>

namespace catalogue {
namespace {

// Rows handed to the list at a time: the first few at once, the rest in larger pieces.
constexpr size_t kFirstPieceRows = 64;
constexpr size_t kPieceRows = 4096;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The name of an "#EXTINF:" line: after the first comma that no quoted attribute value holds.
std::string_view NameOf(std::string_view extinf) {
    bool quoted = false;
    for (size_t i = 0; i < extinf.size(); ++i) {
        if (extinf[i] == '"') quoted = !quoted;
        else if (extinf[i] == ',' && !quoted) return base::TrimmedAsciiSpace(extinf.substr(i + 1));
    }
    return {};  // a line cut short: no name
}

// The address as the channel list keeps it: "http://" goes (the player puts it back), any other
// scheme stays, so that a channel written with https plays over https.
std::string_view ListedAddress(std::string_view address) {
    if (base::StartsWithIgnoringAsciiCase(address, "http://")) address.remove_prefix(7);
    return address;
}

bool IsValidUtf8(std::string_view text) {
    if (text.empty()) return true;
    if (text.size() > INT_MAX) return false;
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0) > 0;
}

}  // namespace

bool IsM3uText(std::string_view text) {
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
    return text.substr(0, 7) == "#EXTM3U";
}

size_t ExtractM3uChannels(std::string_view text, const std::function<bool(const ChannelRows& piece)>& take) {
    text = base::TextFromBytes(text);
    const bool marked = text.substr(0, kByteOrderMark.size()) == kByteOrderMark;
    if (marked) text.remove_prefix(kByteOrderMark.size());
    const bool utf8 = marked || IsValidUtf8(text);
    size_t handed = 0;
    ChannelRows piece;
    std::string_view name;
    bool named = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = base::TrimmedAsciiSpace(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty()) continue;
        if (line.front() == '#') {
            if (base::StartsWithIgnoringAsciiCase(line, "#extinf:")) {
                name = NameOf(line);
                named = true;
            }
            continue;  // #EXTM3U, #EXTVLCOPT, #EXTGRP and every other comment
        }
        piece.Append(named ? name : line, ListedAddress(line), utf8);
        named = false;
        if (piece.Count() == (handed == 0 ? kFirstPieceRows : kPieceRows)) {
            handed += piece.Count();
            if (!take(piece)) return handed;
            piece.Release();
        }
    }
    if (piece.Count() > 0) {
        handed += piece.Count();
        take(piece);
    }
    return handed;
}

}  // namespace catalogue
