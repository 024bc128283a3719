// What the user writes in Velmo.ini beside the program. Read when it is needed, so that an edit
// takes effect without a restart; a missing file or key is the empty text.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace base {

// The file's path: the run directory and "\Velmo.ini".
std::wstring UserSettingsFile();

// [network] udpxy: the address of the user's udpxy ("http://router:4022"), which turns a multicast
// group into an HTTP answer; as written, trimmed.
std::wstring UdpxySetting();

// [guide]: every "url=" line, in order: the programme guides the user names for lists that name
// none (the line format) or beside those a list names. Only http and https addresses, trimmed,
// each once.
std::vector<std::wstring> GuideSettingAddresses();

// [player]: what the player page keeps between channels and runs (the volume, mute, the audio and
// subtitle languages chosen). Only these names, with values of their form, are read or written:
// the page that asks may be any player host's.
//   volume     0 to 1, as "0.35"
//   muted      "1" or "0"
//   audio      a language tag ("zh", "en-US") or a rendition's name: letters, digits, "-", "_", at most 35
//   subtitles  the same, or "off"
bool IsPlayerSetting(std::wstring_view name, std::wstring_view value);
// The kept value, or empty when there is none or it is not of its name's form.
std::wstring PlayerSetting(std::wstring_view name);
// False when the name or the value is not of the form above, or the file cannot be written.
bool KeepPlayerSetting(std::wstring_view name, std::wstring_view value);

}  // namespace base
