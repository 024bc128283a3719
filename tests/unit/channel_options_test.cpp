// Request options a channel list gives its channels (Referer, User-Agent, Origin): every form a
// list may write them in, which one wins, what is never taken, and the page address they make.
#include "catalogue/channel_extraction.h"
#include "base/channel_options.h"
#include "catalogue/m3u_channels.h"
#include "player/player_page.h"
#include "base/text_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One channel as the cases compare it, with its options already decoded. An empty string stands
// for an option the list did not give, so a row without options is {address, "", "", ""}.
struct Row {
    std::string address, referer, userAgent, origin;
    bool operator==(const Row& other) const {
        return address == other.address && referer == other.referer && userAgent == other.userAgent && origin == other.origin;
    }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Row's own namespace.
// Without it a failed comparison of rows would not show their fields in this readable form.
void PrintTo(const Row& row, std::ostream* out) {
    *out << "{" << row.address << " | R=" << row.referer << " | UA=" << row.userAgent << " | O=" << row.origin << "}";
}

// Copies the address and decodes the packed options into strings of its own, so the Row stays
// valid after the piece it came from is gone.
Row RowOf(const catalogue::ChannelRows& rows, size_t i) {
    const base::ChannelOptions options = base::DecodedChannelOptions(rows.Options(i));
    return {std::string(rows.Address(i)), options.referer, options.userAgent, options.origin};
}

// Collects the rows of all pieces in the order they are handed over. The extraction's own result
// is not looked at, so a failure shows only as rows that differ from the expected ones.
std::vector<Row> M3uRows(const std::string& text) {
    std::vector<Row> rows;
    catalogue::ExtractM3uChannels(text, [&](const catalogue::ChannelRows& piece) {
        for (size_t i = 0; i < piece.Count(); ++i) rows.push_back(RowOf(piece, i));
        return true;
    });
    return rows;
}

// Holds spaces, semicolons, parentheses and slashes on purpose: reading it only up to the first
// space, or putting it into a page address unescaped, would fail the cases that use it.
const std::string kAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/120.0 Safari/537.36";

// Precedence is decided for each option by itself, not for the whole source. For h/e the agent is
// "from pipe", although the option line and the attribute name one too, while the referer, which
// the pipe does not give, still comes from the option line. A value that is refused leaves its
// option empty and keeps the channel: for h/i the referer decodes to text with a line break and
// the agent is 1025 characters long, yet the row is there with its origin.
TEST(ChannelOptions, EveryFormOfAnM3uListAndWhichWins) {
    const struct {
        const char* what;
        // A std::string rather than a character pointer, because one case holds a NUL byte in the
        // middle and a pointer would lose what follows it.
        std::string text;
        std::vector<Row> rows;
    } cases[] = {
        {"VLC's option lines, spaces in the agent kept, the value trimmed",
         "#EXTM3U\n#EXTINF:-1,A\n#EXTVLCOPT:http-referrer=https://r.example/page\n#EXTVLCOPT:http-user-agent= " + kAgent +
             " \n#EXTVLCOPT:http-origin=https://r.example\nhttp://h/a.m3u8\n",
         {{"h/a.m3u8", "https://r.example/page", kAgent, "https://r.example"}}},
        {"the pipe form: names case-blind, names and values percent-decoded, !name and unknown names ignored",
         "#EXTM3U\n#EXTINF:-1,B\nhttp://h/b.m3u8|referer=https%3A%2F%2Fr.example%2F&USER-AGENT=Agent%201.0&!Origin=x&X-Forwarded-For=127.0.0.9\n",
         {{"h/b.m3u8", "https://r.example/", "Agent 1.0", ""}}},
        {"Kodi's properties, all three",
         "#EXTM3U\n#EXTINF:-1,C\n#KODIPROP:inputstream.adaptive.manifest_headers=Referer=https%3A%2F%2Fm.example%2F\n"
         "#KODIPROP:inputstream.adaptive.stream_headers=User-Agent=Kodi%2F21&Origin=https%3A%2F%2Fo.example\nhttps://h/c.m3u8\n",
         {{"https://h/c.m3u8", "https://m.example/", "Kodi/21", "https://o.example"}}},
        {"the #EXTINF attribute",
         "#EXTM3U\n#EXTINF:-1 tvg-id=\"x\" user-agent=\"Attr Agent/2\" group-title=\"a, b\",D\nhttp://h/d\n",
         {{"h/d", "", "Attr Agent/2", ""}}},
        {"the pipe over option lines over the attribute",
         "#EXTM3U\n#EXTINF:-1 user-agent=\"from attribute\",E\n#EXTVLCOPT:http-user-agent=from line\n"
         "#EXTVLCOPT:http-referrer=https://line.example/\nhttp://h/e|User-Agent=from%20pipe\n"
         "#EXTINF:-1 user-agent=\"only attribute\",F\n#EXTVLCOPT:http-referrer=https://line.example/\nhttp://h/f\n",
         {{"h/e", "https://line.example/", "from pipe", ""}, {"h/f", "https://line.example/", "only attribute", ""}}},
        {"options belong to the next address alone",
         "#EXTM3U\n#EXTINF:-1,G\n#EXTVLCOPT:http-referrer=https://g.example/\nhttp://h/g\n#EXTINF:-1,H\nhttp://h/h\n",
         {{"h/g", "https://g.example/", "", ""}, {"h/h", "", "", ""}}},
        {"never taken: other headers, control characters, values over 1 KB, broken escapes kept as written",
         "#EXTM3U\n#EXTINF:-1,I\n#KODIPROP:inputstream.adaptive.common_headers=Cookie=a%3D1&Authorization=Basic%20eA&Host=x\n"
         "http://h/i|Referer=https%3A%2F%2Fr.example%2F%0D%0AX-Injected%3A%201&User-Agent=" + std::string(1025, 'a') +
             "&Origin=%ZZ%4\n",
         {{"h/i", "", "", "%ZZ%4"}}},
        {"a NUL byte in a value ends the text there, as for every catalogue text",
         std::string("#EXTM3U\n#EXTINF:-1,J\nhttp://h/j|Referer=ok\n#EXTINF:-1,K\nhttp://h/k|Referer=a") + '\0' + "b\n",
         {{"h/j", "ok", "", ""}, {"h/k", "a", "", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(M3uRows(c.text), c.rows);
    }
}

// The second channel has no pipe, which shows that options do not carry over from the channel
// before.
TEST(ChannelOptions, TheLineFormatTakesThePipeForm) {
    const std::string text =
        "<c src=\"http://h/a.m3u8|Referer=https%3A%2F%2Fr.example%2F&User-Agent=UA%20x\" label=\"A\" />\n"
        "<c src=\"http://h/b.m3u8\" label=\"B\" />\n";
    std::vector<Row> rows;
    // The empty braces leave the thread settings at their defaults. The comparison below is by
    // position, so the pieces must arrive in the order of the text.
    const auto result = catalogue::ExtractChannels(text, {}, [&](const catalogue::ChannelRows& piece) {
        for (size_t i = 0; i < piece.Count(); ++i) rows.push_back(RowOf(piece, i));
        return true;
    });
    EXPECT_FALSE(result.failed);
    EXPECT_EQ(rows, (std::vector<Row>{{"h/a.m3u8", "https://r.example/", "UA x", ""}, {"h/b.m3u8", "", "", ""}}));
}

TEST(ChannelOptions, ThePageAddressCarriesThemInOneParameterOfItsOwn) {
    // Without options: the address as it always was, byte for byte.
    EXPECT_EQ(player::ChannelPageAddress(L"h/a.m3u8?x=1&y=2"),
              base::AnsiToWide(player::PlayerPrefixWithScheme) + L"h/a.m3u8?x=1&y=2" + base::AnsiToWide(player::PlayerSuffix));
    base::ChannelOptions options;
    // Full of characters that separate things elsewhere: "&" and "=" in a query, "#" before a
    // fragment, "|" before the options in a list. Each must survive the round trip.
    options.referer = "https://r.example/?a=1&b=#c|d";
    options.userAgent = kAgent;
    const std::wstring page = player::ChannelPageAddress(L"https://h/a.m3u8?x=1&y=2", options.Encoded());
    // The leading "&" means the options are expected after another parameter, not as the first
    // one.
    const std::wstring key = L"&" + base::AnsiToWide(player::OptionsKey) + L"=";
    const size_t at = page.find(key);
    ASSERT_NE(at, std::wstring::npos) << base::WideToAnsi(page);
    // Before the stream address, so that no "&" of the stream can pose as it; nothing in it the
    // page could read as a separator.
    const size_t end = page.find(L"&a=", at);
    ASSERT_NE(end, std::wstring::npos);
    const std::wstring value = page.substr(at + key.size(), end - at - key.size());
    EXPECT_EQ(value.find_first_of(L"&#|= "), std::wstring::npos) << base::WideToAnsi(value);
    std::wstring decoded;
    // Two layers are undone in turn: first the escaping made for the page address, then the
    // encoding of the options themselves.
    ASSERT_TRUE(base::PercentDecodeUtf8(value, decoded));
    const base::ChannelOptions back = base::DecodedChannelOptions(base::WideToUtf8(decoded));
    EXPECT_EQ(back.referer, options.referer);
    EXPECT_EQ(back.userAgent, options.userAgent);
    // From "&a=" on, the stream address stands unescaped with its own "?x=1&y=2", and only the
    // suffix follows it.
    EXPECT_EQ(page.substr(end), L"&a=https://h/a.m3u8?x=1&y=2" + base::AnsiToWide(player::PlayerSuffix));
}

}  // namespace
