// What the user writes in Velmo.ini beside the program. Read when it is needed, so that an edit
// takes effect without a restart; a missing file or key is the empty text.
#pragma once
#include <string>

namespace base {

// The file's path: the run directory and "\Velmo.ini".
std::wstring UserSettingsFile();

// [network] udpxy: the address of the user's udpxy ("http://router:4022"), which turns a multicast
// group into an HTTP answer; as written, trimmed.
std::wstring UdpxySetting();

}  // namespace base
