// Prints the player page address the program navigates to when a channel with the given address
// (as column 1 holds it: without the scheme) is double-clicked, as row ROW named NAME when given.
// The player host's browser tests replay exactly this address.
#include "player/player_page.h"
#include "base/text_encoding.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: player_address CHANNEL_ADDRESS [ROW NAME]\n");
        return 2;
    }
    const int row = argc == 4 ? std::atoi(argv[2]) : 0;
    const std::wstring name = argc == 4 ? base::AnsiToWide(argv[3]) : std::wstring();
    std::printf("%s\n", base::WideToAnsi(player::ChannelPageAddress(base::AnsiToWide(argv[1]), {}, {}, name, row)).c_str());
    return 0;
}
