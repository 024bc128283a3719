#include "relay/live_pieces.h"

#include <algorithm>

namespace relay {
namespace {

constexpr size_t kTsPacket = 188;
constexpr unsigned char kTsSync = 0x47;

unsigned Byte(std::string_view bytes, size_t at) { return static_cast<unsigned char>(bytes[at]); }
unsigned BigEndian(std::string_view bytes, size_t at, size_t count) {
    unsigned value = 0;
    for (size_t i = 0; i < count; ++i) value = (value << 8) | Byte(bytes, at + i);
    return value;
}

// The offset of the first TS packet: a sync byte that the next two packets' confirm.
size_t TsSyncOffset(std::string_view bytes) {
    for (size_t at = 0; at < kTsPacket && at + 2 * kTsPacket < bytes.size(); ++at) {
        if (Byte(bytes, at) == kTsSync && Byte(bytes, at + kTsPacket) == kTsSync && Byte(bytes, at + 2 * kTsPacket) == kTsSync)
            return at;
    }
    return std::string_view::npos;
}

bool IsVideoStreamType(unsigned type) {
    // MPEG-1/2 video, MPEG-4 part 2, H.264, H.265, and the AVS/AVS+ types some Chinese feeds use.
    return type == 0x01 || type == 0x02 || type == 0x10 || type == 0x1B || type == 0x24 || type == 0x42 || type == 0xD2;
}

}  // namespace

LiveKind LiveKindOf(std::string_view first) {
    if (first.empty()) return LiveKind::Unknown;
    if (Byte(first, 0) == kTsSync) {
        // One sync byte may be chance; the next packet's confirms it.
        if (first.size() <= kTsPacket) return LiveKind::Unknown;
        return Byte(first, kTsPacket) == kTsSync ? LiveKind::MpegTs : LiveKind::Other;
    }
    if (first[0] == 'F') {
        if (first.size() < 3) return std::string_view("FLV").substr(0, first.size()) == first ? LiveKind::Unknown : LiveKind::Other;
        return first.substr(0, 3) == "FLV" ? LiveKind::Flv : LiveKind::Other;
    }
    return LiveKind::Other;
}

const char* LiveKindName(LiveKind kind) {
    return kind == LiveKind::MpegTs ? "ts" : kind == LiveKind::Flv ? "flv" : "";
}

bool LivePieceCutter::Feed(std::string_view bytes, double now, std::vector<LivePiece>& closed) {
    if (failed_) return false;
    pending_.append(bytes);
    if (kind_ == LiveKind::Unknown) {
        // A stream joined mid-packet (udpxy sends whole datagrams, but a server may not) is read
        // from its first packet on.
        if (!pending_.empty() && Byte(pending_, 0) != 'F') {
            const size_t sync = TsSyncOffset(pending_);
            if (sync == std::string_view::npos) {
                failed_ = pending_.size() >= 3 * kTsPacket;
                return !failed_;
            }
            pending_.erase(0, sync);
        }
        kind_ = LiveKindOf(pending_);
        if (kind_ == LiveKind::Unknown) return true;
        if (kind_ == LiveKind::Other) return !(failed_ = true);
    }
    const bool read = kind_ == LiveKind::MpegTs ? FeedTs(now, closed) : FeedFlv(now, closed);
    if (!read) failed_ = true;
    // A piece is handed out once it is old enough, so a viewer waits no longer than that for news.
    if (read && !open_.bytes.empty() && now - open_.arrived >= kPieceSeconds) Flush(closed);
    return read;
}

void LivePieceCutter::Flush(std::vector<LivePiece>& closed) {
    if (open_.bytes.empty()) return;
    closed.push_back(std::move(open_));
    open_ = LivePiece();
}

void LivePieceCutter::Append(std::string_view unit, bool keyFrame, double now, std::vector<LivePiece>& closed) {
    if (keyFrame) Flush(closed);
    if (open_.bytes.empty()) {
        open_.number = next_++;
        open_.arrived = now;
        open_.startsAtKeyFrame = keyFrame;
    }
    open_.bytes.append(unit);
}

bool LivePieceCutter::FeedTs(double now, std::vector<LivePiece>& closed) {
    size_t at = 0;
    while (pending_.size() - at >= kTsPacket) {
        if (Byte(pending_, at) != kTsSync) {
            // Lost sync (a broken datagram): find the next packet.
            const size_t sync = TsSyncOffset(std::string_view(pending_).substr(at));
            if (sync == std::string_view::npos) {
                if (pending_.size() - at >= 3 * kTsPacket) return false;
                break;
            }
            at += sync;
            continue;
        }
        const auto* packet = reinterpret_cast<const unsigned char*>(pending_.data() + at);
        const int pid = ((packet[1] & 0x1F) << 8) | packet[2];
        const bool unitStart = (packet[1] & 0x40) != 0;
        const bool adaptation = (packet[3] & 0x20) != 0;
        if (unitStart && (pid == 0 || pid == pmtPid_)) ReadTsTables(packet);
        // The random access indicator that encoders set on a key frame's first packet.
        const bool keyFrame = unitStart && pid == videoPid_ && adaptation && packet[4] > 0 && (packet[5] & 0x40) != 0;
        Append(std::string_view(pending_).substr(at, kTsPacket), keyFrame, now, closed);
        at += kTsPacket;
    }
    pending_.erase(0, at);
    return true;
}

// Reads the program association table (where the program map is) and the program map (which
// stream is video). Only the first program counts.
void LivePieceCutter::ReadTsTables(const unsigned char* packet) {
    size_t start = 4;
    if (packet[3] & 0x20) start += 1 + packet[4];
    if (start >= kTsPacket) return;
    start += 1 + packet[start];  // pointer field
    if (start + 12 > kTsPacket) return;
    const unsigned char* section = packet + start;
    const size_t length = ((section[1] & 0x0F) << 8) | section[2];
    if (length < 9) return;
    const size_t end = std::min(kTsPacket - start, 3 + length) - 4;  // before the CRC
    const int pid = ((packet[1] & 0x1F) << 8) | packet[2];
    if (pid == 0 && section[0] == 0x00) {
        for (size_t i = 8; i + 4 <= end; i += 4) {
            const unsigned program = (section[i] << 8) | section[i + 1];
            if (program == 0) continue;  // the network information table
            pmtPid_ = ((section[i + 2] & 0x1F) << 8) | section[i + 3];
            return;
        }
    } else if (pid == pmtPid_ && section[0] == 0x02) {
        const size_t programInfo = ((section[10] & 0x0F) << 8) | section[11];
        for (size_t i = 12 + programInfo; i + 5 <= end;) {
            const int stream = ((section[i + 1] & 0x1F) << 8) | section[i + 2];
            if (IsVideoStreamType(section[i])) {
                videoPid_ = stream;
                return;
            }
            i += 5 + (((section[i + 3] & 0x0F) << 8) | section[i + 4]);
        }
    }
}

bool LivePieceCutter::FeedFlv(double now, std::vector<LivePiece>& closed) {
    size_t at = 0;
    if (!flvHeaderRead_) {
        if (pending_.size() < 9) return true;
        const size_t headerBytes = BigEndian(pending_, 5, 4) + 4;  // and the first "previous tag size"
        if (headerBytes < 13 || headerBytes > 1024) return false;
        if (pending_.size() < headerBytes) return true;
        flvHeader_ = pending_.substr(0, headerBytes);
        flvHeaderRead_ = true;
        at = headerBytes;
    }
    while (pending_.size() - at >= 11) {
        const std::string_view rest = std::string_view(pending_).substr(at);
        const unsigned type = Byte(rest, 0) & 0x1F;
        const size_t data = BigEndian(rest, 1, 3);
        const size_t whole = 11 + data + 4;
        if (data > kMaxFlvTagBytes || (type != 8 && type != 9 && type != 18)) return false;
        if (rest.size() < whole) break;
        const std::string_view tag = rest.substr(0, whole);
        bool keyFrame = false;
        if (type == 18) {
            metadataTag_ = std::string(tag);
        } else if (data >= 2 && type == 9) {
            const unsigned codec = Byte(tag, 11) & 0x0F;
            const bool config = (codec == 7 || codec == 12) && Byte(tag, 12) == 0;
            if (config) videoConfigTag_ = std::string(tag);
            keyFrame = !config && (Byte(tag, 11) >> 4) == 1;
        } else if (data >= 2 && type == 8 && (Byte(tag, 11) >> 4) == 10 && Byte(tag, 12) == 0) {
            audioConfigTag_ = std::string(tag);
        }
        Append(tag, keyFrame, now, closed);
        at += whole;
    }
    pending_.erase(0, at);
    return true;
}

std::string LivePieceCutter::JoinHead() const {
    if (kind_ != LiveKind::Flv) return {};
    return flvHeader_ + metadataTag_ + videoConfigTag_ + audioConfigTag_;
}

}  // namespace relay
