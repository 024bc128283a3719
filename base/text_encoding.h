// Conversion between the system code page (catalogue data) and UTF-16 (the API boundary).
#pragma once
#include <string>
#include <string_view>

namespace base {

// Decodes bytes of the system ANSI code page into UTF-16.
std::wstring AnsiToWide(std::string_view text);
// Encodes UTF-16 into the system ANSI code page.
std::string WideToAnsi(std::wstring_view text);
// UTF-8 and UTF-16, for text that is not the system's (addresses on the wire, playlists).
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);
// Percent-decodes text once, as decodeURIComponent does: the bytes of its escapes (and of its
// other characters) read as UTF-8. False for a stray "%" or bytes that are not UTF-8.
bool PercentDecodeUtf8(std::wstring_view text, std::wstring& decoded);
// The value of a hexadecimal digit, -1 for any other character.
int HexDigit(char c);
// Every byte but ASCII letters, digits and "-._~" as a "%XX" escape: text that can stand in any
// part of an address, a query parameter's value included.
std::string PercentEncoded(std::string_view bytes);
// The text of a byte set: everything before its first zero byte.
std::string_view TextFromBytes(std::string_view bytes);
// Equal but for the case of ASCII letters (names of protocols, headers and matcher options).
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);
// Whether text begins with prefix, but for the case of ASCII letters.
inline bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}
// Text without the ASCII white space (space, tab, CR, LF, VT, FF) at either end: a line of a
// playlist or channel list as its readers take it.
inline std::string_view TrimmedAsciiSpace(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace base
