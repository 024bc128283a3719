#include "base/user_settings.h"

#include "base/file_io.h"

#include <windows.h>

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

}  // namespace base
