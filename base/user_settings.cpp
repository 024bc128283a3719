/*
 * Reads and writes the ini file beside the executable through the Windows profile calls. No value
 * is cached here, so each call asks for the file again. Addresses from [network] and [guide] are
 * trimmed, and [player] values pass IsPlayerSetting both ways: a malformed one is not written, and
 * one edited in by hand reads as empty.
 */
#include "base/user_settings.h"

#include "base/file_io.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>

namespace base {

std::wstring UserSettingsFile() { return RunDirectory() + L"\\Velmo.ini"; }

std::wstring UdpxySetting() {
    // An address longer than this is no router's.
    wchar_t value[1024] = {};
    GetPrivateProfileStringW(L"network", L"udpxy", L"", value, ARRAYSIZE(value), UserSettingsFile().c_str());
    std::wstring text(value);
    const size_t first = text.find_first_not_of(L" \t");
    if (first == std::wstring::npos) return {};
    // A character other than a blank exists here, so the last one is at or after `first`: " a "
    // gives 1 - 1 + 1, one character.
    return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}

// Reads the whole section because a lookup by key gives a single value, while "url" may stand on
// several lines.
std::vector<std::wstring> GuideSettingAddresses() {
    // The section as "key=value" lines, each ended by a zero, the last by two; grown until it fits.
    std::wstring section(4096, L'\0');
    for (;;) {
        const DWORD length = GetPrivateProfileSectionW(L"guide", section.data(), static_cast<DWORD>(section.size()),
                                                       UserSettingsFile().c_str());
        // A section that was cut reports the buffer size less two, so 4094 of 4096 means another
        // try with 8192. Growth stops at 1 << 20 characters, and what fitted is then used.
        if (length + 2 < section.size() || section.size() >= (1u << 20)) {
            section.resize(length);
            break;
        }
        section.assign(section.size() * 2, L'\0');
    }
    std::vector<std::wstring> addresses;
    for (size_t start = 0; start < section.size();) {
        // The last line may have no zero after it once the text is resized, so npos is brought
        // back to the end.
        const size_t end = std::min(section.find(L'\0', start), section.size());
        std::wstring_view line(section.data() + start, end - start);
        start = end + 1;
        // Only the first "=" divides the line, so an address keeps those in its query.
        const size_t equals = line.find(L'=');
        if (equals == std::wstring_view::npos) continue;
        std::wstring_view key = line.substr(0, equals), value = line.substr(equals + 1);
        while (!key.empty() && (key.back() == L' ' || key.back() == L'\t')) key.remove_suffix(1);
        while (!key.empty() && (key.front() == L' ' || key.front() == L'\t')) key.remove_prefix(1);
        while (!value.empty() && (value.back() == L' ' || value.back() == L'\t')) value.remove_suffix(1);
        while (!value.empty() && (value.front() == L' ' || value.front() == L'\t')) value.remove_prefix(1);
        if (_wcsnicmp(std::wstring(key).c_str(), L"url", 4) != 0 || key.size() != 3) continue;
        const bool web = _wcsnicmp(std::wstring(value).c_str(), L"http://", 7) == 0 || _wcsnicmp(std::wstring(value).c_str(), L"https://", 8) == 0;
        // Duplicates are compared exactly, case included, and the first one keeps its place.
        if (web && std::find(addresses.begin(), addresses.end(), value) == addresses.end()) addresses.emplace_back(value);
    }
    return addresses;
}

namespace {

bool IsVolume(std::wstring_view value) {
    if (value.empty() || value.size() > 8) return false;
    size_t digits = 0, points = 0;
    for (wchar_t c : value) {
        if (c == L'.') ++points;
        else if (c >= L'0' && c <= L'9') ++digits;
        else return false;
    }
    // With only digits and one point let through, signs, exponents and "nan" never reach wcstod.
    // "0.35" passes, "." has no digit, and "1.5" fails the range below.
    if (points > 1 || digits == 0) return false;
    const double volume = std::wcstod(std::wstring(value).c_str(), nullptr);
    return volume >= 0 && volume <= 1;
}

bool IsTrackName(std::wstring_view value) {
    if (value.empty() || value.size() > 35) return false;
    // This set also keeps line breaks, "=" and brackets out of the ini file.
    for (wchar_t c : value)
        if (!((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'-' || c == L'_'))
            return false;
    return true;
}

// Keep these names in step with IsPlayerSetting: one added only there could be written but would
// read back as empty.
bool IsPlayerSettingName(std::wstring_view name) {
    return name == L"volume" || name == L"muted" || name == L"audio" || name == L"subtitles";
}

}  // namespace

bool IsPlayerSetting(std::wstring_view name, std::wstring_view value) {
    if (name == L"volume") return IsVolume(value);
    if (name == L"muted") return value == L"0" || value == L"1";
    if (name == L"audio") return IsTrackName(value);
    if (name == L"subtitles") return IsTrackName(value);
    return false;
}

std::wstring PlayerSetting(std::wstring_view name) {
    if (!IsPlayerSettingName(name)) return {};
    // Longer than any valid value: an overlong one is cut to 63 characters and still fails the
    // check below.
    wchar_t value[64] = {};
    GetPrivateProfileStringW(L"player", std::wstring(name).c_str(), L"", value, ARRAYSIZE(value), UserSettingsFile().c_str());
    return IsPlayerSetting(name, value) ? std::wstring(value) : std::wstring();
}

bool KeepPlayerSetting(std::wstring_view name, std::wstring_view value) {
    if (!IsPlayerSetting(name, value)) return false;
    // The views need not end in a zero, which the system call requires, hence the copies.
    return WritePrivateProfileStringW(L"player", std::wstring(name).c_str(), std::wstring(value).c_str(),
                                      UserSettingsFile().c_str()) != FALSE;
}

}  // namespace base
