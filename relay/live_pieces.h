// An endless answer (live MPEG-TS, as udpxy and TS servers send it, or live FLV) cut into numbered
// pieces as it arrives: a page that cannot read an answer while it arrives asks for the pieces one
// by one instead. Pieces end on packet or tag boundaries, and a new one starts at every key frame,
// so a viewer can join (or skip ahead) at a piece and the demuxer finds whole packets and a
// picture to start from. Pure: bytes and times in, pieces out.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace relay {

enum class LiveKind { Unknown, MpegTs, Flv, Other };

// What an answer's first bytes are: Unknown while too few have come to tell.
LiveKind LiveKindOf(std::string_view firstBytes);
// "ts", "flv", or empty: the value of the relay's "X-Velmo-Stream" header for such an answer.
const char* LiveKindName(LiveKind kind);

struct LivePiece {
    long long number = 0;
    std::string bytes;
    bool startsAtKeyFrame = false;
    double arrived = 0;  // when its first byte came, in seconds of the caller's clock
};

class LivePieceCutter {
public:
    // A piece is closed once it is this old and something more arrives, or at a key frame.
    static constexpr double kPieceSeconds = 0.2;
    // A FLV tag larger than this is taken as a broken stream.
    static constexpr size_t kMaxFlvTagBytes = 16 * 1024 * 1024;

    // Takes the bytes that arrived at `now`; appends the pieces they closed to `closed`. False
    // once the stream is neither TS nor FLV, or broken beyond reading (nothing more is cut then).
    bool Feed(std::string_view bytes, double now, std::vector<LivePiece>& closed);
    // Closes the open piece, if it holds anything (at the end of the stream).
    void Flush(std::vector<LivePiece>& closed);

    LiveKind Kind() const { return kind_; }
    // What a viewer joining a FLV stream needs before any piece: the file header and the latest
    // metadata and codec configuration tags. Empty for TS, whose tables repeat within the stream.
    std::string JoinHead() const;

private:
    bool FeedTs(double now, std::vector<LivePiece>& closed);
    bool FeedFlv(double now, std::vector<LivePiece>& closed);
    void ReadTsTables(const unsigned char* packet);
    void Append(std::string_view unit, bool keyFrame, double now, std::vector<LivePiece>& closed);

    LiveKind kind_ = LiveKind::Unknown;
    std::string pending_;  // bytes not yet a whole packet or tag
    LivePiece open_;
    long long next_ = 0;
    bool failed_ = false;
    // TS: the program map's packet id and the first video stream's.
    int pmtPid_ = -1, videoPid_ = -1;
    // FLV: the header, and the latest tags a decoder needs before anything else.
    bool flvHeaderRead_ = false;
    std::string flvHeader_, metadataTag_, videoConfigTag_, audioConfigTag_;
};

}  // namespace relay
