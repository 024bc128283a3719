/*
 * Turns header text from a channel list into at most three request options, and back into text.
 * ReadHeaderList splits and decodes the pairs and hands them to SetChannelOption, which decides by
 * name and through MaySend what is kept. Encoded writes the same form, so DecodedChannelOptions
 * reuses that reader.
 */
#include "base/channel_options.h"

#include "base/text_encoding.h"

namespace base {
namespace {

// Percent escapes decoded; a "%" that starts no escape stays as it is, as browsers keep it.
std::string PercentDecoded(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: "%41" becomes "A", while "%4" and "%zz" are copied
        // as written.
        if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
            decoded += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

bool MaySend(std::string_view value) {
    if (value.empty() || value.size() > kLongestOptionValue) return false;
    // Values arrive here already decoded, so an escaped line break ("%0D%0A") is refused too.
    for (const char c : value)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

}  // namespace

void ChannelOptions::Overlay(const ChannelOptions& over) {
    // Empty means not set, so an overlay can replace an option but not clear it.
    if (!over.referer.empty()) referer = over.referer;
    if (!over.userAgent.empty()) userAgent = over.userAgent;
    if (!over.origin.empty()) origin = over.origin;
}

std::string ChannelOptions::Encoded() const {
    std::string encoded;
    const struct {
        const char* name;
        const std::string& value;
    } fields[] = {{"Referer", referer}, {"User-Agent", userAgent}, {"Origin", origin}};
    for (const auto& field : fields) {
        if (field.value.empty()) continue;
        if (!encoded.empty()) encoded += '&';
        encoded += field.name;
        encoded += '=';
        encoded += PercentEncoded(field.value);
    }
    return encoded;
}

bool SetChannelOption(ChannelOptions& options, std::string_view name, std::string_view value) {
    std::string* field = EqualsIgnoringAsciiCase(name, "referer")      ? &options.referer
                         : EqualsIgnoringAsciiCase(name, "user-agent") ? &options.userAgent
                         : EqualsIgnoringAsciiCase(name, "origin")     ? &options.origin
                                                                             : nullptr;
    // A refused value leaves the option as it was.
    if (field == nullptr || !MaySend(value)) return false;
    field->assign(value);
    return true;
}

void ReadHeaderList(std::string_view text, ChannelOptions& options) {
    while (!text.empty()) {
        const size_t end = text.find('&');
        const std::string_view pair = text.substr(0, end);
        // After the last pair, npos + 1 would wrap to 0 and the loop would not end, so the whole
        // rest is removed.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const size_t equals = pair.find('=');
        if (equals == std::string_view::npos) continue;
        // Decoding comes after the split, so an escaped "&" or "=" stays part of its name or
        // value.
        const std::string name = PercentDecoded(TrimmedAsciiSpace(pair.substr(0, equals)));
        if (name.empty() || name.front() == '!') continue;
        const std::string value = PercentDecoded(pair.substr(equals + 1));
        SetChannelOption(options, name, TrimmedAsciiSpace(value));
    }
}

AddressWithOptions SplitPipeOptions(std::string_view written) {
    const size_t pipe = written.find('|');
    if (pipe == std::string_view::npos) return {written, {}};
    // Both views point into `written`, which must outlive them.
    return {TrimmedAsciiSpace(written.substr(0, pipe)), written.substr(pipe + 1)};
}

ChannelOptions DecodedChannelOptions(std::string_view encoded) {
    ChannelOptions options;
    ReadHeaderList(encoded, options);
    return options;
}

}  // namespace base
