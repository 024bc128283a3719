// Where the plug-in starts on a playlist, as the page sets it up.
#include "relay/playlist_start.h"

#include <gtest/gtest.h>

namespace {

using Requests = std::vector<std::string>;

// The answer lists the addresses as the playlist writes them, in the order map, key, segment, or
// just the chosen playlist for a master. In the first row five segments of 2 s make 10 s; three
// target durations are 6 s, so the start is at 4 s, where c.ts begins. With two segments the 4 s
// are less than 6 s, and a.ts is taken.
TEST(PlaylistStart, TheSegmentKeyAndMapThePluginStartsOn) {
    // A key counts from its line onwards: k1 is in effect at s1.m4s, k2 comes too late, and
    // METHOD=NONE cancels the key before it. The comma inside the quoted CODECS value must not
    // split the attributes. An empty list means that no start is predicted, as with a start offset
    // or byte ranges.
    const struct {
        const char* what;
        const char* playlist;
        Requests requests;
    } cases[] = {
        {"live: three target durations before the end", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\na.ts\n#EXTINF:2,\nb.ts\n"
                                                        "#EXTINF:2,\nc.ts\n#EXTINF:2,\nd.ts\n#EXTINF:2,\ne.ts\n",
         {"c.ts"}},
        {"live, shorter than three durations: from its start", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\na.ts\n#EXTINF:2,\nb.ts\n",
         {"a.ts"}},
        {"ended: the first", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\na.ts\n#EXTINF:2,\nb.ts\n#EXTINF:2,\nc.ts\n#EXT-X-ENDLIST\n",
         {"a.ts"}},
        {"the key and map in effect, CR LF and a byte-order mark",
         "\xEF\xBB\xBF#EXTM3U\r\n#EXT-X-TARGETDURATION:4\r\n#EXT-X-MAP:URI=\"init.mp4\"\r\n#EXT-X-KEY:METHOD=AES-128,URI=\"k1\",IV=0x1\r\n"
         "#EXTINF:4.0,\r\n/relay/http/h/s1.m4s\r\n#EXT-X-KEY:METHOD=AES-128,URI=\"k2\"\r\n#EXTINF:4.0,\r\ns2.m4s\r\n#EXT-X-ENDLIST\r\n",
         {"init.mp4", "k1", "/relay/http/h/s1.m4s"}},
        {"a key turned off", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n#EXT-X-KEY:METHOD=NONE\n"
                             "#EXTINF:2,\na.ts\n#EXT-X-ENDLIST\n",
         {"a.ts"}},
        {"master: the lowest bandwidth, the first of equals",
         "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=900000,CODECS=\"avc1.4d401f,mp4a.40.2\"\nhigh.m3u8\n"
         "#EXT-X-STREAM-INF:RESOLUTION=640x360,BANDWIDTH=300000\nlow.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=300000\nlow2.m3u8\n",
         {"low.m3u8"}},
        {"the playlist has a say: a start offset", "#EXTM3U\n#EXT-X-START:TIME-OFFSET=-10\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\na.ts\n", {}},
        {"byte ranges", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n#EXT-X-BYTERANGE:100@0\na.ts\n", {}},
        {"no playlist", "<html>a.ts</html>", {}},
        {"no segment", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n", {}},
        {"an address without its duration", "#EXTM3U\n#EXT-X-TARGETDURATION:2\na.ts\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Vectors are compared element by element, so the right addresses in another order fail as
        // well.
        EXPECT_EQ(relay::FirstRequestsOf(c.playlist), c.requests);
    }
}

}  // namespace
