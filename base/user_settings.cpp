#include "base/user_settings.h"

#include "base/file_io.h"

#include <windows.h>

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
    return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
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
    if (points > 1 || digits == 0) return false;
    const double volume = std::wcstod(std::wstring(value).c_str(), nullptr);
    return volume >= 0 && volume <= 1;
}

bool IsTrackName(std::wstring_view value) {
    if (value.empty() || value.size() > 35) return false;
    for (wchar_t c : value)
        if (!((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'-' || c == L'_'))
            return false;
    return true;
}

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
    wchar_t value[64] = {};
    GetPrivateProfileStringW(L"player", std::wstring(name).c_str(), L"", value, ARRAYSIZE(value), UserSettingsFile().c_str());
    return IsPlayerSetting(name, value) ? std::wstring(value) : std::wstring();
}

bool KeepPlayerSetting(std::wstring_view name, std::wstring_view value) {
    if (!IsPlayerSetting(name, value)) return false;
    return WritePrivateProfileStringW(L"player", std::wstring(name).c_str(), std::wstring(value).c_str(),
                                      UserSettingsFile().c_str()) != FALSE;
}

}  // namespace base
