/*
 * Takes guide addresses out of M3U header lines, packs a channel's guide fields into one string
 * and back, and parses shift hours. M3uGuideAddresses walks the text line by line and relies on
 * M3uAttribute for the quoted values. EncodedGuideNames and DecodedGuideNames must agree on the
 * order of the fields, because position alone tells them apart.
 */
#include "catalogue/guide_sources.h"

#include "catalogue/m3u_channels.h"
#include "base/text_encoding.h"

#include <cmath>
#include <cstdlib>

namespace catalogue {
namespace {

bool IsSeparator(char c) { return c == ',' || c == ' ' || c == '\t'; }

constexpr char kFieldSeparator = '\x1F';

std::string WithoutSeparators(std::string_view field) {
    std::string kept(field);
    // A separator inside a value would move the fields after it by one on decoding, so it becomes
    // a space.
    for (char& c : kept)
        if (c == kFieldSeparator) c = ' ';
    return kept;
}

}  // namespace

std::vector<std::string> M3uGuideAddresses(std::string_view text, size_t most) {
    std::vector<std::string> addresses;
    text = base::TextFromBytes(text);
    while (!text.empty() && addresses.size() < most) {
        const size_t end = text.find('\n');
        const std::string_view line = base::TrimmedAsciiSpace(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // A header may follow a byte-order mark, and concatenated lists repeat it.
        const size_t header = line.find("#EXTM3U");
        // Up to three bytes may stand before the header, the length of a UTF-8 byte-order mark.
        if (header == std::string_view::npos || header > 3) continue;
        for (const std::string_view name : {"x-tvg-url", "url-tvg", "tvg-url"}) {
            std::string_view value = M3uAttribute(line, name);
            // Each round drops leading separators and takes one address, so the value shrinks
            // until it is empty. Trailing separators yield an empty address, which fails the
            // scheme test.
            while (!value.empty() && addresses.size() < most) {
                while (!value.empty() && IsSeparator(value.front())) value.remove_prefix(1);
                size_t length = 0;
                while (length < value.size() && !IsSeparator(value[length])) ++length;
                const std::string address(value.substr(0, length));
                value.remove_prefix(length);
                const bool web = base::StartsWithIgnoringAsciiCase(address, "http://") ||
                                 base::StartsWithIgnoringAsciiCase(address, "https://");
                bool known = false;
                for (const auto& kept : addresses) known = known || kept == address;
                if (web && !known) addresses.push_back(address);
            }
        }
    }
    return addresses;
}

std::string EncodedGuideNames(const GuideNames& names) {
    // A channel without guide fields is kept as an empty string instead of three bare separators;
    // both decode to four empty fields.
    if (names.id.empty() && names.name.empty() && names.logo.empty() && names.shift.empty()) return {};
    return WithoutSeparators(names.id) + kFieldSeparator + WithoutSeparators(names.name) + kFieldSeparator +
           WithoutSeparators(names.logo) + kFieldSeparator + WithoutSeparators(names.shift);
}

GuideNames DecodedGuideNames(std::string_view encoded) {
    GuideNames names;
    std::string* fields[] = {&names.id, &names.name, &names.logo, &names.shift};
    for (std::string* field : fields) {
        // When the separators run out, the rest goes to the current field and those after it
        // become empty.
        const size_t end = encoded.find(kFieldSeparator);
        *field = std::string(encoded.substr(0, end));
        encoded.remove_prefix(end == std::string_view::npos ? encoded.size() : end + 1);
    }
    return names;
}

std::optional<double> TvgShiftHours(std::string_view value) {
    value = base::TrimmedAsciiSpace(value);
    if (value.empty() || value.size() > 16) return std::nullopt;
    // strtod needs a terminating zero, which a view does not promise.
    const std::string text(value);
    char* end = nullptr;
    const double hours = std::strtod(text.c_str(), &end);
    // The whole text must be used up, which refuses "8h". NaN needs the finite test, as it would
    // pass the comparison with 24.
    if (end != text.c_str() + text.size() || !std::isfinite(hours) || std::fabs(hours) > 24) return std::nullopt;
    return hours;
}

}  // namespace catalogue
