/*
 * Turns the addresses in a playlist into relay addresses while leaving the rest of its text as it
 * was. RewritePlaylist walks the text line by line and passes each address, whether a plain line
 * or a URI attribute of a tag, through Relayed. That resolves it against the playlist's own
 * address with AbsoluteAddress and then maps it with RelayAddressOf, which yields nothing for
 * schemes other than http and https; such addresses are copied unchanged. The functions share no
 * state, and the views they pass around point into the caller's text.
 */
#include "playback/playlist_rewrite.h"

#include "base/text_encoding.h"

#include <vector>

namespace playback {
namespace {

// Far beyond any real playlist line (an address with a long token is a few kilobytes).
constexpr size_t kMaxLineBytes = 64 * 1024;

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A colon counts only if nothing but scheme characters stand before it: "data:x" has a scheme,
// while "a/b:c" has none, because the slash ends the search.
bool HasScheme(std::string_view address) {
    if (address.empty() || !IsAsciiLetter(address[0])) return false;
    for (size_t i = 1; i < address.size(); ++i) {
        const char c = address[i];
        if (c == ':') return true;
        if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != '+' && c != '.' && c != '-') return false;
    }
    return false;
}

std::string_view Trimmed(std::string_view line) {
    while (!line.empty() && IsSpace(line.front())) line.remove_prefix(1);
    while (!line.empty() && IsSpace(line.back())) line.remove_suffix(1);
    return line;
}

// A path without its "." and ".." segments; its query (from the first "?" or "#") stays.
std::string WithoutDotSegments(std::string_view path) {
    // find_first_of gives npos when there is no query, and min turns that into the length of the
    // path. Dots and slashes inside a query are thereby left alone.
    const size_t queryStart = std::min(path.find_first_of("?#"), path.size());
    const std::string_view query = path.substr(queryStart);
    std::vector<std::string_view> parts;
    std::string_view rest = path.substr(0, queryStart);
    // Collects the text after each slash. A trailing slash gives an empty last part, so "/a/"
    // becomes "a" and "" and keeps its slash when joined again.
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
            // A ".." at the root has nothing to remove and is dropped, so the result cannot climb
            // above "/".
            if (!segments.empty()) segments.pop_back();
            // A closing ".." or "." names a directory, and the empty segment keeps its slash:
            // "/a/b/.." becomes "/a/", not "/a".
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

// The views point into the argument, which must outlive them. Without "://" all three parts come
// back empty.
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

// The address of a line or URI attribute in the relay, or nothing where it stays as it is.
std::optional<std::string> Relayed(std::string_view address, std::string_view base) {
    // An empty address would resolve to the playlist's directory, so blank lines and URI="" are
    // left as they are.
    if (address.empty()) return std::nullopt;
    return RelayAddressOf(AbsoluteAddress(address, base));
}

}  // namespace

std::optional<std::string> RelayAddressOf(std::string_view address) {
    std::string_view scheme;
    if (base::EqualsIgnoringAsciiCase(address.substr(0, 7), "http://")) scheme = "http";
    else if (base::EqualsIgnoringAsciiCase(address.substr(0, 8), "https://")) scheme = "https";
    else return std::nullopt;
    std::string_view rest = address.substr(scheme.size() + 3);
    if (rest.empty()) return std::nullopt;
    std::string relayed = "/relay/";
    relayed += scheme;
    relayed += '/';
    if (rest.find('/') == std::string_view::npos) {
        const size_t query = std::min(rest.find_first_of("?#"), rest.size());
        relayed += rest.substr(0, query);
        relayed += '/';
        relayed += rest.substr(query);
    } else {
        relayed += rest;
    }
    return relayed;
}

std::string AbsoluteAddress(std::string_view address, std::string_view base) {
    if (HasScheme(address)) return std::string(address);
    const SplitAddress target = Split(base);
    std::string origin = std::string(target.scheme) + "://" + std::string(target.authority);
    if (address.substr(0, 2) == "//") return std::string(target.scheme) + ":" + std::string(address);
    if (address.substr(0, 1) == "/") return origin + WithoutDotSegments(address);
    const std::string_view path = target.path.empty() ? std::string_view("/") : target.path;
    // The base's query is cut off before the last slash is looked for, since a slash inside the
    // query would give a wrong directory.
    const std::string_view pathOnly = path.substr(0, std::min(path.find_first_of("?#"), path.size()));
    if (address.substr(0, 1) == "?") return origin + std::string(pathOnly) + std::string(address);
    const size_t slash = pathOnly.rfind('/');
    const std::string directory = slash == std::string_view::npos ? "/" : std::string(pathOnly.substr(0, slash + 1));
    return origin + WithoutDotSegments(directory + std::string(address));
}

std::optional<std::string> RewritePlaylist(std::string_view text, std::string_view base) {
    std::string result;
    // Relay addresses are mostly longer than what they replace; the extra quarter saves
    // reallocations and is no limit.
    result.reserve(text.size() + text.size() / 4);
    size_t position = 0;
    while (position < text.size()) {
        const size_t lineEnd = std::min(text.find_first_of("\r\n", position), text.size());
        size_t next = lineEnd;
        // Takes "\r\n", a lone "\r" or a lone "\n" as one ending, which is copied as found. The
        // last line may have none.
        if (next < text.size() && text[next] == '\r') ++next;
        if (next < text.size() && text[next] == '\n') ++next;
        const std::string_view line = text.substr(position, lineEnd - position);
        const std::string_view ending = text.substr(lineEnd, next - lineEnd);
        position = next;
        // Gives up on the whole text, even when earlier lines have been rewritten already.
        if (line.size() > kMaxLineBytes) return std::nullopt;
        if (!line.empty() && line[0] == '#') {
            // Tags name addresses in URI="..." attributes (keys, maps, renditions, parts).
            size_t from = 0;
            for (;;) {
                const size_t attribute = line.find("URI=\"", from);
                if (attribute == std::string_view::npos) break;
                const size_t start = attribute + 5;
                const size_t close = line.find('"', start);
                if (close == std::string_view::npos) break;
                // Copies up to and including the opening quote.
                result += line.substr(from, start - from);
                const std::string_view address = line.substr(start, close - start);
                const std::optional<std::string> relayed = Relayed(address, base);
                result += relayed ? std::string_view(*relayed) : address;
                // Goes on at the closing quote, which is copied with the next stretch, so a tag
                // may hold several URI attributes.
                from = close;
            }
            result += line.substr(from);
        } else {
            // The spaces around a rewritten address are dropped; a line that is not rewritten
            // keeps them.
            const std::optional<std::string> relayed = Relayed(Trimmed(line), base);
            result += relayed ? std::string_view(*relayed) : line;
        }
        result += ending;
    }
    return result;
}

}  // namespace playback
