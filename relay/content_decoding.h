// Answers a stream server compressed without being asked (Content-Encoding: gzip or deflate):
// decoded as browsers decode them, so that the relay hands on what the plug-in can read.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace relay {

// Far beyond any segment or playlist: what one answer may decode to. A small answer that would
// inflate past it (a compression bomb) is cut off there.
inline constexpr size_t kMaxDecodedBytes = 64 * 1024 * 1024;

class ContentDecoder {
public:
    enum class Result {
        More,      // decoded what there was; more input may follow
        Finished,  // the compressed stream has ended
        Broken,    // not what its encoding says
        TooLarge,  // would decode past kMaxDecodedBytes
    };

    // The decoder for a Content-Encoding value ("gzip", "x-gzip", "deflate", any case); null for
    // none or "identity" (nothing to decode). `known` is false for an encoding no browser decodes here.
    static std::unique_ptr<ContentDecoder> For(std::string_view contentEncoding, bool& known);

    virtual ~ContentDecoder() = default;
    // Decodes the next piece of the answer, appending what it gives to `decoded`.
    virtual Result Decode(std::string_view piece, std::string& decoded) = 0;
};

}  // namespace relay
