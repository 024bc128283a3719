/*
 * Works out from a playlist's text alone which addresses playback needs first. FirstRequestsOf
 * splits the text with Lines, reads tag values with Attribute, and returns either the variant with
 * the lowest bandwidth or the segment at the starting position, preceded by its map and key. The
 * addresses come back as written, not made absolute, and an empty list means that no choice was
 * made.
 */
#include "relay/playlist_start.h"

#include "base/text_encoding.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace relay {
namespace {

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The value of an attribute of a tag line ("BANDWIDTH=800000", "URI=\"k.key\""), unquoted.
std::optional<std::string> Attribute(std::string_view line, std::string_view name) {
    // This stands on the separator before an attribute: first the colon, then a comma. The next
    // comma is sought only after a closing quote, so URI="a,b.key" stays in one piece.
    size_t at = line.find(':');
    while (at != std::string_view::npos && at < line.size()) {
        const size_t start = at + 1;
        const size_t equals = line.find('=', start);
        if (equals == std::string_view::npos) return std::nullopt;
        const std::string_view key = base::TrimmedAsciiSpace(line.substr(start, equals - start));
        size_t end;
        std::string value;
        if (equals + 1 < line.size() && line[equals + 1] == '"') {
            const size_t close = line.find('"', equals + 2);
            if (close == std::string_view::npos) return std::nullopt;
            value = std::string(line.substr(equals + 2, close - equals - 2));
            end = line.find(',', close);
        } else {
            end = line.find(',', equals);
            value = std::string(base::TrimmedAsciiSpace(line.substr(equals + 1, end == std::string_view::npos ? std::string_view::npos : end - equals - 1)));
        }
        if (key == name) return value;
        at = end;
    }
    return std::nullopt;
}

std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        lines.push_back(base::TrimmedAsciiSpace(text.substr(0, end)));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The end is the sum of the durations up to and including this segment. The address points into
// the playlist text and must not outlive it.
struct Segment {
    double end;
    std::string_view address;
    std::string key, map;  // in effect for it
};

}  // namespace

std::vector<std::string> FirstRequestsOf(std::string_view playlist) {
    if (StartsWith(playlist, "\xEF\xBB\xBF")) playlist.remove_prefix(3);
    const std::vector<std::string_view> lines = Lines(playlist);
    if (lines.empty() || !StartsWith(lines.front(), "#EXTM3U")) return {};
    // These tags can move the starting point or make a request cover less than a whole segment, so
    // no address is predicted. The search matches longer names too: #EXT-X-PART also finds
    // #EXT-X-PART-INF.
    for (std::string_view tag : {"#EXT-X-START", "#EXT-X-PART", "#EXT-X-PRELOAD-HINT", "#EXT-X-SERVER-CONTROL", "#EXT-X-BYTERANGE"}) {
        if (playlist.find(tag) != std::string_view::npos) return {};
    }
    if (playlist.find("#EXT-X-STREAM-INF") != std::string_view::npos) {
        std::optional<double> lowest;
        std::string_view variant;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (!StartsWith(lines[i], "#EXT-X-STREAM-INF:")) continue;
            const double bandwidth = std::atof(Attribute(lines[i], "BANDWIDTH").value_or("0").c_str());
            size_t next = i + 1;
            while (next < lines.size() && (lines[next].empty() || lines[next].front() == '#')) ++next;
            // A tag with no address after it is ignored, and on equal bandwidth the first variant
            // stays. A missing BANDWIDTH reads as 0 and so beats a positive one.
            if (next < lines.size() && (!lowest || bandwidth < *lowest)) {
                lowest = bandwidth;
                variant = lines[next];
            }
        }
        if (variant.empty()) return {};
        return {std::string(variant)};
    }
    double target = 0, total = 0;
    double duration = -1;  // of the segment whose address comes next; -1: none
    std::string key, map;
    std::vector<Segment> segments;
    bool ended = false;
    for (std::string_view line : lines) {
        if (StartsWith(line, "#EXT-X-TARGETDURATION:")) {
            target = std::atof(std::string(line.substr(22)).c_str());
        } else if (StartsWith(line, "#EXTINF:")) {
            duration = std::atof(std::string(line.substr(8)).c_str());
        } else if (StartsWith(line, "#EXT-X-KEY:")) {
            const std::string method = Attribute(line, "METHOD").value_or("NONE");
            // A key stays in effect until the next key tag; METHOD=NONE clears it, so later
            // segments ask for none.
            key = method == "NONE" ? std::string() : Attribute(line, "URI").value_or("");
        } else if (StartsWith(line, "#EXT-X-MAP:")) {
            map = Attribute(line, "URI").value_or("");
        } else if (StartsWith(line, "#EXT-X-ENDLIST")) {
            ended = true;
        } else if (!line.empty() && line.front() != '#' && duration >= 0) {
            total += duration;
            segments.push_back({total, line, key, map});
            // Reset so that an address without its own #EXTINF is not taken for a segment.
            duration = -1;
        }
    }
    if (target <= 0 || segments.empty()) return {};
    const Segment* start = &segments.front();
    if (!ended) {
        // A live playlist starts three target durations before its end, but not before 0: ten
        // segments of 6 seconds give 60 - 18 = 42. The seventh ends at 42 and counts as passed, so
        // the eighth, ending at 48, is chosen.
        const double position = std::max(0.0, std::min(total - 3 * target, total - target));
        // The last segment stands when none ends late enough, as when the durations are all 0.
        start = &segments.back();
        // The plug-in's look-up tolerance: a segment ending within a quarter second counts as passed.
        for (const Segment& segment : segments) {
            if (segment.end - 0.25 > position) {
                start = &segment;
                break;
            }
        }
    }
    std::vector<std::string> requests;
    if (!start->map.empty()) requests.push_back(start->map);
    if (!start->key.empty()) requests.push_back(start->key);
    requests.emplace_back(start->address);
    return requests;
}

}  // namespace relay
