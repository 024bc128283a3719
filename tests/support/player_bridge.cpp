// A bridge that lets a browser on this machine play through the program's own in-process player:
// it registers the player exactly as the program does and answers HTTP on a loopback port (see
// support/bridge_server.h).
// Usage: player_bridge PORT FOLDER   (FOLDER: a player folder; a Unix path is taken as Wine's Z:)
#include "player/local_player.h"
#include "player/player_page.h"
#include "support/bridge_server.h"
#include "base/text_encoding.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::wstring WindowsPath(std::wstring path) {
    if (!path.empty() && path[0] == L'/') path = L"Z:" + path;
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    while (path.size() > 3 && path.back() == L'\\') path.pop_back();
    return path;
}

}  // namespace

int main() {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments || count != 3) {
        std::fprintf(stderr, "usage: player_bridge PORT FOLDER\n");
        return 2;
    }
    const int port = _wtoi(arguments[1]);
    const std::wstring folder = WindowsPath(arguments[2]);
    if (FAILED(CoInitialize(nullptr))) return 1;
    player::LocalPlayer player(folder, base::AnsiToWide(player::PlayerHost));
    if (!player.Registered()) {
        std::fprintf(stderr, "player_bridge: %s holds no player page\n", base::WideToAnsi(folder).c_str());
        return 1;
    }
    const bool served = testing_support::ServeBridge(port, [&folder, port] {
        std::printf("player_bridge: serving %s on 127.0.0.1:%d\n", base::WideToAnsi(folder).c_str(), port);
        std::fflush(stdout);
    });
    return served ? 0 : 1;
}
