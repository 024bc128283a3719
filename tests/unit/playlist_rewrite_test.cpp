// Playlists as the program's relay hands them out, against the table the player host's relay is
// tested with: the two relays cannot drift apart.
#include "playback/playlist_rewrite.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace {

struct RewriteCase {
    std::string name, base, playlist, relayed;
};

// The cases of the shared table: "=== name", "base <address>", an optional "endings crlf",
// "--- playlist" and "--- relayed", each followed by its lines.
std::vector<RewriteCase> ReadCases(const char* path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<RewriteCase> cases;
    std::string line, ending = "\n", *part = nullptr;
    while (std::getline(file, line)) {
        if (line.rfind("=== ", 0) == 0) {
            cases.push_back({line.substr(4), "", "", ""});
            part = nullptr;
            ending = "\n";
        } else if (cases.empty()) {
            continue;
        } else if (!part && line.rfind("base ", 0) == 0) {
            cases.back().base = line.substr(5);
        } else if (!part && line == "endings crlf") {
            ending = "\r\n";
        } else if (line == "--- playlist") {
            part = &cases.back().playlist;
        } else if (line == "--- relayed") {
            part = &cases.back().relayed;
        } else if (part) {
            *part += line + ending;
        }
    }
    return cases;
}

TEST(PlaylistRewrite, EveryAddressLeadsIntoTheRelayAsTheHostsRelayHasIt) {
    const std::vector<RewriteCase> cases = ReadCases(VELMO_REWRITE_TABLE);
    ASSERT_GE(cases.size(), 5u) << "the table was not read: " << VELMO_REWRITE_TABLE;
    for (const RewriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> relayed = playback::RewritePlaylist(c.playlist, c.base);
        ASSERT_TRUE(relayed);
        EXPECT_EQ(*relayed, c.relayed);
    }
}

TEST(PlaylistRewrite, ATextWithALineNoPlaylistHasIsPassedOnAsItIs) {
    const std::string text = "#EXTM3U\n" + std::string(65 * 1024, 'a') + "\n";
    EXPECT_FALSE(playback::RewritePlaylist(text, "http://h/p.m3u8"));
    EXPECT_EQ(playback::RewritePlaylist("", "http://h/p.m3u8"), std::string());
}

}  // namespace
