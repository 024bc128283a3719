#include "relay/content_decoding.h"

#include "base/text_encoding.h"

#include <zlib.h>

#include <algorithm>
#include <utility>

namespace relay {
namespace {

// zlib's inflate for both encodings. "deflate" is meant as a zlib stream (RFC 9110), yet servers
// send raw deflate under that name too: as browsers do, a stream that does not start as zlib is
// read again as raw deflate.
class InflateDecoder final : public ContentDecoder {
public:
    explicit InflateDecoder(bool gzip) : gzip_(gzip) { Start(gzip ? 16 + MAX_WBITS : MAX_WBITS); }
    ~InflateDecoder() override {
        if (started_) inflateEnd(&stream_);
    }

    Result Decode(std::string_view piece, std::string& decoded) override {
        if (finished_) return Result::Finished;
        if (!started_) return Result::Broken;
        const Result result = Inflate(piece, decoded);
        // A first piece that is no zlib stream: raw deflate, from the start of what was given.
        if (result == Result::Broken && !gzip_ && !retried_ && !sawOutput_) {
            retried_ = true;
            inflateEnd(&stream_);
            started_ = false;
            Start(-MAX_WBITS);
            const std::string again = std::exchange(given_, {});
            return started_ ? Inflate(again, decoded) : Result::Broken;
        }
        return result;
    }

private:
    void Start(int windowBits) {
        stream_ = z_stream{};
        started_ = inflateInit2(&stream_, windowBits) == Z_OK;
    }

    Result Inflate(std::string_view piece, std::string& decoded) {
        // Until the stream is known to be what it says, what was given is kept to read it again.
        if (!gzip_ && !retried_ && !sawOutput_) given_.append(piece);
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        stream_.avail_in = static_cast<uInt>(piece.size());
        char out[16 * 1024];
        for (;;) {
            stream_.next_out = reinterpret_cast<Bytef*>(out);
            stream_.avail_out = sizeof(out);
            const int status = inflate(&stream_, Z_NO_FLUSH);
            const size_t produced = sizeof(out) - stream_.avail_out;
            if (produced) {
                if (total_ + produced > kMaxDecodedBytes) return Result::TooLarge;
                total_ += produced;
                sawOutput_ = true;
                given_.clear();
                decoded.append(out, produced);
            }
            piece.remove_prefix(piece.size() - stream_.avail_in);
            if (status == Z_STREAM_END) {
                finished_ = true;
                return Result::Finished;
            }
            if (status == Z_BUF_ERROR || (status == Z_OK && stream_.avail_in == 0 && stream_.avail_out != 0)) return Result::More;
            if (status != Z_OK) return Result::Broken;
        }
    }

    const bool gzip_;
    z_stream stream_{};
    bool started_ = false;
    bool finished_ = false;
    bool retried_ = false;
    bool sawOutput_ = false;
    size_t total_ = 0;
    std::string given_;  // deflate only, until it decodes: read again as raw deflate where it does not
};

}  // namespace

std::unique_ptr<ContentDecoder> ContentDecoder::For(std::string_view contentEncoding, bool& known) {
    const std::string_view encoding = base::TrimmedAsciiSpace(contentEncoding);
    known = true;
    if (encoding.empty() || base::EqualsIgnoringAsciiCase(encoding, "identity")) return nullptr;
    if (base::EqualsIgnoringAsciiCase(encoding, "gzip") || base::EqualsIgnoringAsciiCase(encoding, "x-gzip"))
        return std::make_unique<InflateDecoder>(true);
    if (base::EqualsIgnoringAsciiCase(encoding, "deflate")) return std::make_unique<InflateDecoder>(false);
    known = false;
    return nullptr;
}

}  // namespace relay
