#include "relay/playlist_rewrite.h"

#include "relay/relay_address.h"

#include "base/text_encoding.h"

#include <algorithm>
#include <vector>

namespace relay {
namespace {

// Far beyond any real playlist line (an address with a long token is a few kilobytes).
constexpr size_t kMaxLineBytes = 64 * 1024;

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool HasScheme(std::string_view address) {
    if (address.empty() || !IsAsciiLetter(address[0])) return false;
    for (size_t i = 1; i < address.size(); ++i) {
        const char c = address[i];
        if (c == ':') return true;
        if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != '+' && c != '.' && c != '-') return false;
    }
    return false;
}

// An address as a browser reads it against an http(s) page: before its query, backslashes are
// slashes, and a run of slashes after "http:" or "https:" starts the authority ("http:\\h\s.ts"
// and "https:/\h/s.ts" name the server h). Addresses of other schemes stay as they are.
std::string AsBrowserReads(std::string_view address) {
    const bool schemed = HasScheme(address);
    const size_t colon = schemed ? address.find(':') : 0;
    if (schemed && !base::EqualsIgnoringAsciiCase(address.substr(0, colon), "http") &&
        !base::EqualsIgnoringAsciiCase(address.substr(0, colon), "https"))
        return std::string(address);
    std::string read(address);
    const size_t queryStart = std::min(read.find_first_of("?#"), read.size());
    std::replace(read.begin(), read.begin() + static_cast<std::ptrdiff_t>(queryStart), '\\', '/');
    if (!schemed) return read;
    size_t afterSlashes = colon + 1;
    while (afterSlashes < read.size() && read[afterSlashes] == '/') ++afterSlashes;
    if (afterSlashes == colon + 1) return read;
    return read.substr(0, colon) + "://" + read.substr(afterSlashes);
}

// A path without its "." and ".." segments; its query (from the first "?" or "#") stays.
std::string WithoutDotSegments(std::string_view path) {
    const size_t queryStart = std::min(path.find_first_of("?#"), path.size());
    const std::string_view query = path.substr(queryStart);
    std::vector<std::string_view> parts;
    std::string_view rest = path.substr(0, queryStart);
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
        parts.push_back(rest.substr(0, rest.find('/')));
    }
    std::vector<std::string_view> segments;
    for (size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        if (parts[i] == "..") {
            if (!segments.empty()) segments.pop_back();
            if (last) segments.emplace_back();
        } else if (parts[i] == ".") {
            if (last) segments.emplace_back();
        } else {
            segments.push_back(parts[i]);
        }
    }
    std::string result = "/";
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i) result += '/';
        result += segments[i];
    }
    result += query;
    return result;
}

struct SplitAddress {
    std::string_view scheme, authority, path;  // path with its query, "" when the address has none
};

SplitAddress Split(std::string_view address) {
    SplitAddress split;
    const size_t colon = address.find("://");
    if (colon == std::string_view::npos) return split;
    split.scheme = address.substr(0, colon);
    const std::string_view rest = address.substr(colon + 3);
    const size_t end = std::min(rest.find_first_of("/?#"), rest.size());
    split.authority = rest.substr(0, end);
    split.path = rest.substr(end);
    return split;
}

// Splits "a/b/../c?q" into its path's segments and its query (from the first "?" or "#").
std::vector<std::string_view> PathSegments(std::string_view path, std::string_view& query) {
    const size_t queryStart = std::min(path.find_first_of("?#"), path.size());
    query = path.substr(queryStart);
    path = path.substr(0, queryStart);
    std::vector<std::string_view> parts;
    for (;;) {
        const size_t slash = path.find('/');
        parts.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

// The base is normalised once; a relative address then costs its own length and the output's,
// whatever the depth of the base's path (a line at a time re-normalising the whole base made a
// deep path cost lines x depth).
class PlaylistBase {
public:
    explicit PlaylistBase(std::string_view base) {
        const SplitAddress target = Split(base);
        scheme_ = std::string(target.scheme);
        origin_ = scheme_ + "://" + std::string(target.authority);
        const std::string_view path = target.path.empty() ? std::string_view("/") : target.path;
        pathOnly_ = std::string(path.substr(0, std::min(path.find_first_of("?#"), path.size())));
        const size_t slash = pathOnly_.rfind('/');
        directory_ = WithoutDotSegments(slash == std::string::npos ? "/" : pathOnly_.substr(0, slash + 1));
        // directory_ is "/" or "/s1/.../sk/": the length of its first k segments with their slashes.
        prefixLengths_.push_back(1);
        for (size_t i = 1; i < directory_.size(); ++i)
            if (directory_[i] == '/') prefixLengths_.push_back(i + 1);
    }

    std::string Absolute(std::string_view written) const {
        const std::string read = AsBrowserReads(written);
        const std::string_view address = read;
        if (HasScheme(address)) return std::string(address);
        if (address.substr(0, 2) == "//") return scheme_ + ":" + std::string(address);
        if (address.substr(0, 1) == "/") return origin_ + WithoutDotSegments(address);
        if (address.substr(0, 1) == "?") return origin_ + pathOnly_ + std::string(address);
        // The address's own segments on top of the directory's: ".." takes its own first, then
        // the directory's, never more than there are.
        std::string_view query;
        const std::vector<std::string_view> parts = PathSegments(address, query);
        std::vector<std::string_view> own;
        size_t kept = prefixLengths_.size() - 1;
        for (size_t i = 0; i < parts.size(); ++i) {
            const bool last = i + 1 == parts.size();
            if (parts[i] == "..") {
                if (!own.empty()) own.pop_back();
                else if (kept > 0) --kept;
                if (last) own.emplace_back();
            } else if (parts[i] == ".") {
                if (last) own.emplace_back();
            } else {
                own.push_back(parts[i]);
            }
        }
        std::string absolute = origin_;
        absolute.append(directory_, 0, prefixLengths_[kept]);
        for (size_t i = 0; i < own.size(); ++i) {
            if (i) absolute += '/';
            absolute += own[i];
        }
        absolute += query;
        return absolute;
    }

    // Appends the relay address of an address found in the playlist; false where it stays as it is.
    bool AppendRelayed(std::string_view address, std::string& out) const {
        if (address.empty()) return false;
        const std::optional<std::string> relayed = RelayAddressOf(Absolute(address));
        if (!relayed) return false;
        out += *relayed;
        return true;
    }

private:
    std::string scheme_, origin_, pathOnly_, directory_;
    std::vector<size_t> prefixLengths_;
};

}  // namespace


std::string AbsoluteAddress(std::string_view address, std::string_view base) {
    return PlaylistBase(base).Absolute(address);
}

bool StartsAsPlaylist(std::string_view text) {
    return WithoutByteOrderMark(text).substr(0, 7) == "#EXTM3U";
}

std::string_view WithoutByteOrderMark(std::string_view text) {
    return text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(3) : text;
}

bool IsPlaylistAnswer(std::string_view contentType, std::string_view address, std::string_view firstBytes) {
    static constexpr std::string_view kPlaylistTypes[] = {"application/vnd.apple.mpegurl", "application/x-mpegurl",
                                                          "audio/mpegurl", "audio/x-mpegurl"};
    const std::string_view type = base::TrimmedAsciiSpace(contentType.substr(0, contentType.find(';')));
    for (std::string_view known : kPlaylistTypes)
        if (base::EqualsIgnoringAsciiCase(type, known)) return true;
    const std::string_view path = address.substr(0, address.find_first_of("?#"));
    const auto endsWith = [path](std::string_view end) {
        return path.size() >= end.size() && base::EqualsIgnoringAsciiCase(path.substr(path.size() - end.size()), end);
    };
    return endsWith(".m3u8") || endsWith(".m3u") || StartsAsPlaylist(firstBytes);
}

RewriteOutcome RewritePlaylist(std::string_view text, std::string_view base, std::string& result) {
    result.clear();
    // Servers send a mark RFC 8216 forbids; read as part of the first line, it would hide #EXTM3U.
    text = WithoutByteOrderMark(text);
    const PlaylistBase resolver(base);
    result.reserve(std::min(text.size() + text.size() / 4, kMaxRewrittenPlaylistBytes));
    size_t position = 0;
    while (position < text.size()) {
        const size_t lineEnd = std::min(text.find_first_of("\r\n", position), text.size());
        size_t next = lineEnd;
        if (next < text.size() && text[next] == '\r') ++next;
        if (next < text.size() && text[next] == '\n') ++next;
        const std::string_view line = text.substr(position, lineEnd - position);
        const std::string_view ending = text.substr(lineEnd, next - lineEnd);
        position = next;
        if (line.size() > kMaxLineBytes) return RewriteOutcome::NotAPlaylist;
        if (!line.empty() && line[0] == '#') {
            // Tags name addresses in URI="..." attributes (keys, maps, renditions, parts).
            size_t from = 0;
            for (;;) {
                const size_t attribute = line.find("URI=\"", from);
                if (attribute == std::string_view::npos) break;
                const size_t start = attribute + 5;
                const size_t close = line.find('"', start);
                if (close == std::string_view::npos) break;
                result += line.substr(from, start - from);
                const std::string_view address = line.substr(start, close - start);
                if (!resolver.AppendRelayed(address, result)) result += address;
                from = close;
            }
            result += line.substr(from);
        } else {
            if (!resolver.AppendRelayed(base::TrimmedAsciiSpace(line), result)) result += line;
        }
        result += ending;
        if (result.size() > kMaxRewrittenPlaylistBytes) {
            result.clear();
            result.shrink_to_fit();
            return RewriteOutcome::TooLarge;
        }
    }
    return RewriteOutcome::Rewritten;
}

}  // namespace relay
