#include "catalogue/m3u_channels.h"

#include "catalogue/guide_sources.h"

#include "base/text_encoding.h"
#include "base/channel_options.h"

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

}  // namespace

std::string_view M3uAttribute(std::string_view extinf, std::string_view name) {
    const std::string wanted = std::string(name) + "=\"";
    bool quoted = false;
    for (size_t i = 0; i < extinf.size(); ++i) {
        if (extinf[i] == '"') {
            quoted = !quoted;
        } else if (extinf[i] == ',' && !quoted) {
            return {};
        } else if (!quoted && (extinf[i] == ' ' || extinf[i] == '\t') &&
                   base::StartsWithIgnoringAsciiCase(extinf.substr(i + 1), wanted)) {
            const size_t start = i + 1 + name.size() + 2;
            const size_t end = extinf.find('"', start);
            if (end == std::string_view::npos) return {};
            return extinf.substr(start, end - start);
        }
    }
    return {};
}

namespace {

// Reads an option line ("#EXTVLCOPT:http-referrer=…", "#KODIPROP:inputstream.adaptive.…_headers=…")
// into `options`; other lines change nothing. A VLC option's value is the rest of the line.
void ReadOptionLine(std::string_view line, base::ChannelOptions& options) {
    static const struct {
        std::string_view prefix, name;
    } vlcOptions[] = {{"#EXTVLCOPT:http-referrer=", "Referer"},
                      {"#EXTVLCOPT:http-user-agent=", "User-Agent"},
                      {"#EXTVLCOPT:http-origin=", "Origin"}};
    for (const auto& option : vlcOptions) {
        if (base::StartsWithIgnoringAsciiCase(line, option.prefix)) {
            base::SetChannelOption(options, option.name, base::TrimmedAsciiSpace(line.substr(option.prefix.size())));
            return;
        }
    }
    static const std::string_view kodiHeaders[] = {"#KODIPROP:inputstream.adaptive.stream_headers=",
                                                    "#KODIPROP:inputstream.adaptive.manifest_headers=",
                                                    "#KODIPROP:inputstream.adaptive.common_headers="};
    for (const std::string_view prefix : kodiHeaders) {
        if (base::StartsWithIgnoringAsciiCase(line, prefix)) {
            base::ReadHeaderList(line.substr(prefix.size()), options);
            return;
        }
    }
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
    // What the lines before the address asked: from the "#EXTINF" line's attributes, and from
    // option lines, which win over attributes (and the pipe form over both).
    base::ChannelOptions fromAttributes, fromLines;
    // What the "#EXTINF" line says of the channel's guide, and the header's shift for all.
    GuideNames guideNames;
    std::string headerShift;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = base::TrimmedAsciiSpace(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty()) continue;
        if (line.front() == '#') {
            if (base::StartsWithIgnoringAsciiCase(line, "#extinf:")) {
                name = NameOf(line);
                named = true;
                fromAttributes = {};
                base::SetChannelOption(fromAttributes, "User-Agent", M3uAttribute(line, "user-agent"));
                guideNames = {std::string(M3uAttribute(line, "tvg-id")), std::string(M3uAttribute(line, "tvg-name")),
                              std::string(M3uAttribute(line, "tvg-logo")), std::string(M3uAttribute(line, "tvg-shift"))};
                if (guideNames.shift.empty()) guideNames.shift = headerShift;
            } else if (base::StartsWithIgnoringAsciiCase(line, "#extm3u")) {
                headerShift = std::string(M3uAttribute(line, "tvg-shift"));
            } else {
                ReadOptionLine(line, fromLines);
            }
            continue;  // #EXTM3U, #EXTGRP and every other comment
        }
        const base::AddressWithOptions written = base::SplitPipeOptions(line);
        base::ChannelOptions options = fromAttributes;
        options.Overlay(fromLines);
        base::ChannelOptions fromPipe;
        base::ReadHeaderList(written.options, fromPipe);
        options.Overlay(fromPipe);
        piece.Append(named ? name : written.address, ListedAddress(written.address), utf8, options.Encoded(),
                     named ? EncodedGuideNames(guideNames) : std::string());
        named = false;
        guideNames = {};
        fromAttributes = {};
        fromLines = {};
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
