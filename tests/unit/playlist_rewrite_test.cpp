// Playlists as the program's relay hands them out, against the table the player host's relay is
// tested with: the two relays cannot drift apart.
#include "relay/playlist_rewrite.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace {

struct RewriteCase {
    std::string name, base, servedAs, playlist, relayed;
};

// The cases of the shared table: "=== name", "base <address>", an optional "endings crlf",
// an optional "served-as <type>", "--- playlist" and "--- relayed", each followed by its lines.
std::vector<RewriteCase> ReadCases(const char* path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<RewriteCase> cases;
    std::string line, ending = "\n", *part = nullptr;
    while (std::getline(file, line)) {
        if (line.rfind("=== ", 0) == 0) {
            cases.push_back({line.substr(4), "", "", "", ""});
            part = nullptr;
            ending = "\n";
        } else if (cases.empty()) {
            continue;
        } else if (!part && line.rfind("base ", 0) == 0) {
            cases.back().base = line.substr(5);
        } else if (!part && line.rfind("served-as ", 0) == 0) {
            cases.back().servedAs = line.substr(10);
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
        if (!c.servedAs.empty()) {
            EXPECT_TRUE(relay::IsPlaylistAnswer(c.servedAs, c.base, c.playlist));
        }
        std::string relayed;
        ASSERT_EQ(relay::RewritePlaylist(c.playlist, c.base, relayed), relay::RewriteOutcome::Rewritten);
        EXPECT_EQ(relayed, c.relayed);
    }
}

TEST(PlaylistRewrite, ATextWithALineNoPlaylistHasIsPassedOnAsItIs) {
    const std::string text = "#EXTM3U\n" + std::string(65 * 1024, 'a') + "\n";
    std::string relayed = "left over";
    EXPECT_EQ(relay::RewritePlaylist(text, "http://h/p.m3u8", relayed), relay::RewriteOutcome::NotAPlaylist);
    EXPECT_EQ(relay::RewritePlaylist("", "http://h/p.m3u8", relayed), relay::RewriteOutcome::Rewritten);
    EXPECT_EQ(relayed, "");
}

// What a playlist is, by type, name and first bytes; a segment's bytes and an error text are not.
TEST(PlaylistRewrite, APlaylistIsKnownByItsTypeItsNameOrItsStart) {
    const struct {
        const char *type, *address, *firstBytes;
        bool playlist;
    } cases[] = {
        {"Application/X-MpegURL; charset=utf-8", "http://h/a", "", true},
        {"text/plain", "http://h/live/INDEX.M3U8?token=1", "", true},
        {"text/plain", "http://h/list.m3u#x", "", true},
        {"text/plain", "http://h/play?id=5", "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:2,\r\n", true},
        {"application/octet-stream", "http://h/play?id=5.m3u8x", "#EXTM3U", true},
        {"video/mp2t", "http://h/seg.ts", "G@\x11", false},
        {"text/plain", "http://h/play?x=.m3u8", "not found", false},
        {"", "http://h/play", " #EXTM3U", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.address);
        EXPECT_EQ(relay::IsPlaylistAnswer(c.type, c.address, c.firstBytes), c.playlist);
    }
}

// A 4-MB playlist of one-letter lines under a path 1,000 folders deep: every line grows by the
// whole path, so the rewrite is refused at its cap instead of growing without bound; a quarter of
// it at a shallow path is rewritten.
TEST(PlaylistRewrite, ADeepPathCannotGrowARewriteBeyondItsCap) {
    std::string deep = "http://127.0.0.9/";
    for (int i = 0; i < 1000; ++i) deep += "d/";
    deep += "index.m3u8";
    std::string text = "#EXTM3U\n";
    while (text.size() < 4 * 1024 * 1024 - 64) text += "a\n";
    std::string relayed;
    EXPECT_EQ(relay::RewritePlaylist(text, deep, relayed), relay::RewriteOutcome::TooLarge);
    EXPECT_TRUE(relayed.empty());
    text.resize(1024 * 1024);
    ASSERT_EQ(relay::RewritePlaylist(text, "http://127.0.0.9/index.m3u8", relayed), relay::RewriteOutcome::Rewritten);
    EXPECT_LE(relayed.size(), relay::kMaxRewrittenPlaylistBytes);
    EXPECT_EQ(relayed.rfind("#EXTM3U\n/relay/http/127.0.0.9/a\n/relay/http/127.0.0.9/a\n", 0), 0u);
}

}  // namespace
