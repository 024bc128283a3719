// A programme guide's bytes as the XML reader is given them: unpacked when they are gzip (told by
// their first bytes, whatever the file is called), without a document type declaration, and
// bounded in size. XMLTV guides declare their DTD by name only ("<!DOCTYPE tv SYSTEM
// "xmltv.dtd">"); taking the declaration out means no DTD is ever fetched and no entity declared,
// whatever the reader would do with them, and one with declarations of its own (an internal
// subset: the way to an entity bomb) is refused.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace catalogue {

class GuideInput {
public:
    // `source` fills a buffer with the next bytes and gives their number, 0 at the end.
    GuideInput(std::function<size_t(char* buffer, size_t size)> source, uint64_t maxBytes);
    ~GuideInput();
    GuideInput(const GuideInput&) = delete;
    GuideInput& operator=(const GuideInput&) = delete;

    // Up to `size` bytes of the XML document; 0 at its end, or once it failed (Error() says why).
    size_t Read(char* buffer, size_t size);
    // Why the bytes are no guide to read; empty while they are.
    const std::string& Error() const { return error_; }

private:
    bool Fill();             // the next decoded bytes into pending_; false at the end or on failure
    bool Decode(size_t raw);  // raw bytes in raw_ to pending_
    bool Fail(std::string why);
    bool StripDocumentType();  // on the prolog in pending_, once it is whole

    std::function<size_t(char*, size_t)> source_;
    uint64_t maxBytes_;
    uint64_t decoded_ = 0;
    std::string raw_, pending_;
    size_t taken_ = 0;  // of pending_
    bool started_ = false, gzip_ = false, sourceEnded_ = false, prologDone_ = false, streamEnded_ = false;
    std::unique_ptr<z_stream> inflater_;
    std::string error_;
};

}  // namespace catalogue
