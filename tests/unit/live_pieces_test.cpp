// Live byte streams cut into pieces: packet and tag boundaries, a new piece at every key frame,
// what a joining viewer needs first, and answers that are no live stream.
#include "relay/live_pieces.h"
#include "relay/relay_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using relay::LiveKind;
using relay::LivePiece;
using relay::LivePieceCutter;

// A TS packet of `pid`; `key` sets the random access indicator on a unit start.
std::string TsPacket(int pid, bool unitStart, bool key, char fill) {
    std::string packet(188, fill);
    packet[0] = 0x47;
    // The pid has 13 bits: the high five share this byte with the unit start flag 0x40, the low
    // eight follow. Pid 0x101 gives 0x01 and 0x01.
    packet[1] = static_cast<char>((unitStart ? 0x40 : 0) | (pid >> 8));
    packet[2] = static_cast<char>(pid & 0xFF);
    // 0x30 announces an adaptation field before the payload, 0x10 payload alone. Only a packet
    // with that field can carry the random access mark.
    packet[3] = static_cast<char>(key ? 0x30 : 0x10);
    if (key) {
        // The field is one byte long, just its flags, and 0x40 among them is the random access
        // indicator.
        packet[4] = 1;
        packet[5] = 0x40;
    }
    return packet;
}

// A table section in a packet of its own: PAT (program 1 at 0x1000) or PMT (AAC at 0x101, H.264 at 0x100).
std::string TsTable(int pid) {
    std::string packet(188, '\xFF');
    packet[0] = 0x47;
    packet[1] = static_cast<char>(0x40 | (pid >> 8));
    packet[2] = static_cast<char>(pid & 0xFF);
    packet[3] = 0x10;
    packet[4] = 0;  // pointer field
    // The strings are built with explicit lengths because they contain zero bytes. The section
    // lengths must fit the data: 0x0D is 9 bytes after the length field plus 4 of checksum, 0x17
    // is 19 plus 4. "CRC!" only fills the checksum's place. The PMT names audio before video, so
    // taking its first stream would pick the wrong pid.
    const std::string section = pid == 0
        ? std::string("\x00\xB0\x0D\x00\x01\xC1\x00\x00\x00\x01\xF0\x00", 12) + "CRC!"
        : std::string("\x02\xB0\x17\x00\x01\xC1\x00\x00\xE1\x00\xF0\x00", 12) +
              std::string("\x0F\xE1\x01\xF0\x00\x1B\xE1\x00\xF0\x00", 10) + "CRC!";
    packet.replace(5, section.size(), section);
    return packet;
}

std::string FlvTag(int type, std::string data) {
    // The timestamp and stream id stay zero in every tag, so any age the cutter goes by here has
    // to come from the time passed to Feed.
    std::string tag(11, '\0');
    tag[0] = static_cast<char>(type);
    tag[1] = static_cast<char>(data.size() >> 16);
    tag[2] = static_cast<char>(data.size() >> 8);
    tag[3] = static_cast<char>(data.size());
    // The trailing size counts the 11 header bytes but not itself: 5 bytes of data give 16.
    const size_t whole = 11 + data.size();
    return tag + data + std::string{static_cast<char>(whole >> 24), static_cast<char>(whole >> 16), static_cast<char>(whole >> 8), static_cast<char>(whole)};
}

// Feeds `stream` in pieces of `chunk` bytes, a tenth of a second apart.
std::vector<LivePiece> Cut(LivePieceCutter& cutter, const std::string& stream, size_t chunk, bool& readable) {
    std::vector<LivePiece> pieces;
    readable = true;
    double now = 0;
    // Feeding ends at the first refusal, and `readable` then tells the caller that the stream was
    // given up.
    for (size_t at = 0; at < stream.size() && readable; at += chunk, now += 0.1)
        readable = cutter.Feed(std::string_view(stream).substr(at, chunk), now, pieces);
    // Hands over the piece still being filled; without it the joined pieces would lack the
    // stream's tail.
    cutter.Flush(pieces);
    return pieces;
}

TEST(LivePieces, TheFirstBytesTellTsFromFlvFromAnythingElse) {
    // Two packets, because one sync byte proves nothing: 188 bytes stay Unknown until the next
    // packet's 0x47 is seen at offset 188. The last case has an "a" there and is Other.
    const std::string ts = TsPacket(0x100, false, false, 'x') + TsPacket(0x100, false, false, 'y');
    const struct {
        std::string first;
        LiveKind kind;
    } cases[] = {{"", LiveKind::Unknown},       {"\x47", LiveKind::Unknown},   {ts.substr(0, 188), LiveKind::Unknown},
                 {ts, LiveKind::MpegTs},        {"FL", LiveKind::Unknown},      {"FLV\x01\x05", LiveKind::Flv},
                 {"#EXTM3U\n", LiveKind::Other}, {"<html>", LiveKind::Other},    {"Fxx", LiveKind::Other},
                 {"\x47" + std::string(188, 'a'), LiveKind::Other}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first.substr(0, 8));
        EXPECT_EQ(relay::LiveKindOf(c.first), c.kind);
    }
}

TEST(LivePieces, TsIsCutOnPacketsWithANewPieceAtEveryVideoKeyFrame) {
    // Joined mid-packet; the audio's random access marks start no piece, the video's do.
    std::string stream = std::string(50, 'j') + TsTable(0) + TsTable(0x1000);
    std::string expected = stream.substr(50);
    for (int gop = 0; gop < 3; ++gop) {
        std::string units = TsPacket(0x100, true, true, 'k') + TsPacket(0x101, true, true, 'a');
        // The first of these starts a unit without the random access mark, so a unit start alone
        // must not count as a key frame.
        for (int i = 0; i < 3; ++i) units += TsPacket(0x100, i == 0, false, 'p');
        stream += units;
        expected += units;
    }
    // One byte at a time, less than a packet, seven whole packets, and everything at once: the
    // result must not depend on how the bytes arrive.
    for (const size_t chunk : {size_t{1}, size_t{100}, size_t{188 * 7}, stream.size()}) {
        SCOPED_TRACE(chunk);
        LivePieceCutter cutter;
        bool readable = false;
        const std::vector<LivePiece> pieces = Cut(cutter, stream, chunk, readable);
        ASSERT_TRUE(readable);
        EXPECT_EQ(cutter.Kind(), LiveKind::MpegTs);
        // TS gives a joining viewer nothing in advance, unlike FLV below.
        EXPECT_EQ(cutter.JoinHead(), "");
        std::string joined;
        int keys = 0;
        for (size_t i = 0; i < pieces.size(); ++i) {
            // Numbers start at 0 and have no gaps.
            EXPECT_EQ(pieces[i].number, static_cast<long long>(i));
            EXPECT_EQ(pieces[i].bytes.size() % 188, 0u);
            if (pieces[i].startsAtKeyFrame) {
                ++keys;
                EXPECT_EQ(pieces[i].bytes.substr(0, 188), TsPacket(0x100, true, true, 'k'));
            }
            joined += pieces[i].bytes;
        }
        // Three groups give three key pieces. The marked audio packet in each group would make it
        // six if its pid were not told apart.
        EXPECT_EQ(keys, 3);
        EXPECT_EQ(joined, expected) << "every byte from the first packet on, in order";
    }
}

TEST(LivePieces, FlvIsCutOnTagsAndAJoiningViewerGetsItsHeadAndConfiguration) {
    const std::string header = std::string("FLV\x01\x05\x00\x00\x00\x09", 9) + std::string(4, '\0');
    const std::string metadata = FlvTag(18, "onMetaData");
    // 0x17 marks an AVC key frame, and the byte after it tells configuration (0) from picture data
    // (1). This tag must not count as a key frame, so two are expected below, not three.
    const std::string avcConfig = FlvTag(9, std::string("\x17\x00\x00\x00\x00avcC", 9));
    const std::string aacConfig = FlvTag(8, std::string("\xAF\x00\x12\x10", 4));
    std::string stream = header + metadata + avcConfig + aacConfig;
    for (int gop = 0; gop < 2; ++gop) {
        stream += FlvTag(9, std::string("\x17\x01key", 5)) + FlvTag(8, std::string("\xAF\x01raw", 5));
        for (int i = 0; i < 4; ++i) stream += FlvTag(9, std::string("\x27\x01inter", 7));
    }
    LivePieceCutter cutter;
    bool readable = false;
    // Seven bytes are fewer than a tag's 11-byte header, so every tag arrives split.
    const std::vector<LivePiece> pieces = Cut(cutter, stream, 7, readable);
    ASSERT_TRUE(readable);
    EXPECT_EQ(cutter.Kind(), LiveKind::Flv);
    EXPECT_EQ(cutter.JoinHead(), header + metadata + avcConfig + aacConfig);
    // Pieces leave out the file header but do hold the metadata and configuration tags, which
    // JoinHead repeats for viewers who join later.
    std::string joined = header;
    int keys = 0;
    for (const LivePiece& piece : pieces) {
        if (piece.startsAtKeyFrame) {
            ++keys;
            // The tag's data begins after its 11 header bytes.
            EXPECT_EQ(piece.bytes.substr(11, 2), "\x17\x01");
        }
        joined += piece.bytes;
    }
    EXPECT_EQ(keys, 2);
    EXPECT_EQ(joined, stream);
    // Pieces are closed by age too: no piece spans more than its time.
    LivePieceCutter slow;
    std::vector<LivePiece> closed;
    ASSERT_TRUE(slow.Feed(header + metadata, 0, closed));
    ASSERT_TRUE(slow.Feed(FlvTag(9, std::string("\x27\x01inter", 7)), 0.5, closed));
    // Neither tag is a key frame and Flush is not called, so only the half second between the two
    // feeds can have closed this piece.
    EXPECT_EQ(closed.size(), 1u);
}

TEST(LivePieces, WhatIsNoLiveStreamOrBrokenEndsTheCutting) {
    const struct {
        const char* what;
        std::string stream;
    } cases[] = {
        {"a playlist", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n" + std::string(600, '\n')},
        {"a page", "<html><body>" + std::string(600, 'x')},
        {"TS that loses its sync for good", TsTable(0) + TsTable(0x1000) + std::string(1000, 'z')},
        {"FLV with an unknown tag", std::string("FLV\x01\x05\x00\x00\x00\x09", 9) + std::string(4, '\0') + FlvTag(3, "x")},
        {"FLV with a header size beyond reason", std::string("FLV\x01\x05\x7F\x00\x00\x09", 9) + std::string(4, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LivePieceCutter cutter;
        bool readable = true;
        Cut(cutter, c.stream, 64, readable);
        // Each stream must be refused while it is being fed, whatever was cut before. The TS case
        // has valid tables first, then 1000 bytes without a sync byte. The oversized FLV header
        // claims about 2 GB, so waiting for its end would never finish.
        EXPECT_FALSE(readable);
    }
}

TEST(LivePieces, RelayAddressesNameThePieceAfterTheirOptions) {
    const struct {
        const wchar_t* address;
        // -1 stands for the live edge, and an absent value for an address that names no piece.
        std::optional<long long> piece;
        const wchar_t* upstream;
    } cases[] = {
        {L"/relay/live-edge/http/127.0.0.1:4022/rtp/127.0.0.11:1234", -1, L"http://127.0.0.1:4022/rtp/127.0.0.11:1234"},
        {L"/relay/opt-Referer%3Dx/live-42/https/h/a.flv?k=1", 42, L"https://h/a.flv?k=1"},
        {L"/relay/hop-1/live-0/http/h/a.ts", 0, L"http://h/a.ts"},
        {L"/relay/http/h/live-3/a.ts", std::nullopt, L"http://h/live-3/a.ts"},
        {L"/relay/live-x1/http/h/a.ts", std::nullopt, L"http://h/a.ts"},
        {L"/relay/live-99999999999999999/http/h/a.ts", std::nullopt, L"http://h/a.ts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address, c.address + wcslen(c.address)));
        // Only an option before the scheme counts: live-3 after the host is part of the upstream
        // path. The number with 17 nines would fit in 64 bits, so it is refused by a tighter
        // limit.
        EXPECT_EQ(relay::LivePieceOfRelayAddress(c.address), c.piece);
        // An unreadable live option still leaves the upstream address whole, without that option
        // in it.
        EXPECT_EQ(relay::UpstreamOfRelayAddress(c.address).value_or(L""), c.upstream);
    }
}

}  // namespace
