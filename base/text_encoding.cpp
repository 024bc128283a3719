/*
 * Converts between code-page bytes and UTF-16, and handles percent escapes and ASCII-only
 * comparison. The four named conversions share Decode and Encode and differ in the code page they
 * pass. PercentDecodeUtf8 goes through UTF-8, resolves the escapes as bytes, and converts back
 * once those bytes have proved valid.
 */
#include "base/text_encoding.h"

#include <windows.h>

#include <climits>
#include <cstring>

namespace base {

namespace {

std::wstring Decode(UINT codePage, std::string_view text) {
    // The system call takes an int length and fails on 0, so empty and oversized text both give an
    // empty result.
    if (text.empty() || text.size() > INT_MAX) return {};
    const int size = static_cast<int>(text.size());
    // The first call only measures and the second fills. With the length passed explicitly, no
    // terminator is counted and zeros inside the text survive.
    const int length = MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string Encode(UINT codePage, std::wstring_view text) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const int size = static_cast<int>(text.size());
    // Characters the ANSI code page lacks are replaced, so WideToAnsi can lose text.
    const int length = WideCharToMultiByte(codePage, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), size, bytes.data(), length, nullptr, nullptr);
    return bytes;
}

}  // namespace

std::wstring AnsiToWide(std::string_view text) { return Decode(CP_ACP, text); }
std::string WideToAnsi(std::wstring_view text) { return Encode(CP_ACP, text); }
std::wstring Utf8ToWide(std::string_view text) { return Decode(CP_UTF8, text); }
std::string WideToUtf8(std::wstring_view text) { return Encode(CP_UTF8, text); }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool PercentDecodeUtf8(std::wstring_view text, std::wstring& decoded) {
    const std::string utf8 = WideToUtf8(text);
    std::string bytes;
    bytes.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != '%') {
            bytes.push_back(utf8[i]);
            continue;
        }
        // -1 also stands for an escape cut short by the end, and then the second digit is not
        // looked up.
        const int high = i + 2 < utf8.size() ? HexDigit(utf8[i + 1]) : -1;
        const int low = high >= 0 ? HexDigit(utf8[i + 2]) : -1;
        if (low < 0) return false;
        // Bytes are gathered first because one character may take several escapes: "%C3%A9" is two
        // bytes but one letter.
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    if (bytes.size() > INT_MAX) return false;
    // Utf8ToWide would accept malformed bytes, so they are checked strictly here, before `decoded`
    // is touched. Empty text skips the check, which would fail on length 0.
    if (!bytes.empty() &&
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0) <= 0)
        return false;
    decoded = Utf8ToWide(bytes);
    return true;
}

std::string_view TextFromBytes(std::string_view bytes) {
    const void* zero = std::memchr(bytes.data(), 0, bytes.size());
    if (!zero) return bytes;
    return bytes.substr(0, static_cast<size_t>(static_cast<const char*>(zero) - bytes.data()));
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // Only A to Z are folded, whatever the locale; bytes from 0x80 up must match exactly.
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string PercentEncoded(std::string_view bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        // Unsigned, so that the shift below gives an index from 0 to 15: 0xE9 becomes "%E9".
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

}  // namespace base
