/*
 * Pulls raw chunks from the source, unpacks them if the first chunk starts as gzip does, and
 * serves the result from a buffer that is refilled once it has been read out. Nothing is served
 * until the text before the root element has been gathered and its document type blanked out or
 * refused. The first failure is kept and drops the bytes still buffered, so that later reads give
 * 0 as they do at the end; the caller tells the two apart by the error text.
 */
#include "catalogue/guide_input.h"

#include <algorithm>
#include <cstring>

namespace catalogue {
namespace {

constexpr size_t kChunk = 64 * 1024;
// The prolog (declaration, comments, document type) must end within this: the root element comes.
constexpr size_t kMostProlog = 64 * 1024;

// '?' and '!' do not count, which lets the search for the root pass over "<?xml", "<!--" and
// "<!DOCTYPE". Bytes from 0x80 up count, for names beyond ASCII.
bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || (c & 0x80); }

}  // namespace

GuideInput::GuideInput(std::function<size_t(char*, size_t)> source, uint64_t maxBytes)
    : source_(std::move(source)), maxBytes_(maxBytes) {}

GuideInput::~GuideInput() {
    // The stream is dropped again when its set-up fails, so one that is held here was initialised.
    if (inflater_) inflateEnd(inflater_.get());
}

bool GuideInput::Fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    pending_.clear();
    taken_ = 0;
    return false;
}

bool GuideInput::Decode(size_t raw) {
    if (!gzip_) {
        pending_.append(raw_.data(), raw);
        decoded_ += raw;
    } else {
        inflater_->next_in = reinterpret_cast<Bytef*>(raw_.data());
        inflater_->avail_in = static_cast<uInt>(raw);
        char out[kChunk];
        while (inflater_->avail_in > 0 && !streamEnded_) {
            inflater_->next_out = reinterpret_cast<Bytef*>(out);
            inflater_->avail_out = sizeof(out);
            const int result = inflate(inflater_.get(), Z_NO_FLUSH);
            // Z_BUF_ERROR means that no progress was possible for now, not that the data is bad.
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) return Fail("the gzip data is broken");
            const size_t made = sizeof(out) - inflater_->avail_out;
            pending_.append(out, made);
            decoded_ += made;
            if (result == Z_STREAM_END) streamEnded_ = true;
            if (result == Z_BUF_ERROR && made == 0) break;
            // Checked after each 64 KB of output, as one small chunk can unpack to many megabytes;
            // the buffer overshoots the limit by at most one such step.
            if (decoded_ > maxBytes_) break;
        }
    }
    if (decoded_ > maxBytes_) return Fail("larger than " + std::to_string(maxBytes_ / (1024 * 1024)) + " MB unpacked");
    return true;
}

bool GuideInput::Fill() {
    if (!error_.empty()) return false;
    // Loops until there are unread bytes and the prolog is decided; until then chunks pile up in
    // pending_.
    while (taken_ >= pending_.size() || !prologDone_) {
        if (taken_ >= pending_.size()) {
            pending_.clear();
            taken_ = 0;
        }
        if (sourceEnded_ || streamEnded_) {
            if (gzip_ && !streamEnded_) return Fail("the gzip data ends early");
            if (!prologDone_) {
                // A text that ends before its root was seen is decided with what there is; the
                // next pass then serves those bytes, or ends if there are none.
                if (!StripDocumentType()) return false;
                continue;
            }
            return false;
        }
        raw_.resize(kChunk);
        const size_t got = source_(raw_.data(), raw_.size());
        if (got == 0) {
            sourceEnded_ = true;
            continue;
        }
        if (!started_) {
            started_ = true;
            // Told from the first read alone, which must bring at least two bytes for gzip to be
            // recognised.
            gzip_ = got >= 2 && static_cast<unsigned char>(raw_[0]) == 0x1F && static_cast<unsigned char>(raw_[1]) == 0x8B;
            if (gzip_) {
                inflater_ = std::make_unique<z_stream>();
                std::memset(inflater_.get(), 0, sizeof(z_stream));
                // Adding 16 to the window bits makes zlib expect a gzip header and trailer.
                if (inflateInit2(inflater_.get(), 16 + MAX_WBITS) != Z_OK) {
                    inflater_.reset();
                    return Fail("cannot unpack gzip");
                }
            }
        }
        if (!Decode(got)) return false;
        if (!prologDone_ && (pending_.size() >= kMostProlog || pending_.find('<') != std::string::npos)) {
            // Decided once the root element's start is in, or the prolog is too long to be one.
            const size_t root = [&] {
                // A '<' that is the last byte so far does not count yet: the byte after it comes
                // with the next chunk.
                for (size_t at = pending_.find('<'); at != std::string::npos; at = pending_.find('<', at + 1))
                    if (at + 1 < pending_.size() && IsNameStart(pending_[at + 1])) return at;
                return std::string::npos;
            }();
            if (root != std::string::npos || pending_.size() >= kMostProlog)
                if (!StripDocumentType()) return false;
        }
    }
    return true;
}

bool GuideInput::StripDocumentType() {
    prologDone_ = true;
    size_t end = pending_.size();
    for (size_t at = pending_.find('<'); at != std::string::npos; at = pending_.find('<', at + 1)) {
        if (at + 1 < pending_.size() && IsNameStart(pending_[at + 1])) {
            end = at;
            break;
        }
    }
    if (end == pending_.size() && pending_.size() >= kMostProlog) return Fail("no root element in its first 64 KB: no XML guide");
    // Searched only up to the root, so that the same words further on in the guide stay untouched.
    const size_t declaration = pending_.substr(0, end).find("<!DOCTYPE");
    if (declaration == std::string::npos) return true;
    char quote = 0;
    // Quoted text is skipped, since a '>' or '[' inside a system identifier does not end the
    // declaration or open a subset.
    for (size_t i = declaration + 9; i < end; ++i) {
        const char c = pending_[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            return Fail("declares entities of its own (a document type with an internal subset)");
        } else if (c == '>') {
            // Spaces keep the length, so no bytes have to move: <!DOCTYPE tv SYSTEM "xmltv.dtd">
            // becomes 32 spaces, which XML allows there.
            std::fill(pending_.begin() + static_cast<std::ptrdiff_t>(declaration), pending_.begin() + static_cast<std::ptrdiff_t>(i) + 1, ' ');
            return true;
        }
    }
    return Fail("its document type declaration does not end");
}

size_t GuideInput::Read(char* buffer, size_t size) {
    if (taken_ >= pending_.size() && !Fill()) return 0;
    if (!prologDone_ && !Fill()) return 0;
    // May give fewer bytes than asked for: with 65536 pending, a request for 100000 gets 65536.
    // Only 0 means that nothing more comes.
    const size_t count = std::min(size, pending_.size() - taken_);
    std::memcpy(buffer, pending_.data() + taken_, count);
    taken_ += count;
    return count;
}

}  // namespace catalogue
