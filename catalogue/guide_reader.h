// Reads a programme guide (XMLTV) as a stream with the platform's own SAX reader (MSXML 6), keeping
// only the programmes of the channels asked for: memory grows with what is kept, not with the file.
#pragma once
#include "catalogue/guide_match.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace catalogue {

struct GuideProgramme {
    int64_t start = 0, stop = 0;  // seconds since 1970 UTC
    uint32_t title = 0, subTitle = 0, description = 0;  // in ProgrammeGuide::texts; 0: none
};

struct ProgrammeGuide {
    // Every channel the guide names, in its order, and the address of its icon (UTF-8).
    std::vector<GuideChannelNames> channels;
    std::vector<std::string> icons;
    // The programmes of each channel kept, by start; empty for channels not asked for.
    std::vector<std::vector<GuideProgramme>> programmes;
    // Titles, sub-titles and descriptions, UTF-8, each ended by a zero byte; offset 0 is "".
    std::string texts = std::string(1, '\0');

    std::string_view Text(uint32_t offset) const { return offset < texts.size() ? texts.c_str() + offset : ""; }
    size_t ProgrammeCount() const;
};

// The programme on at `now` (shifted by `shiftSeconds`, the list's tvg-shift) and the one after
// it, in `programmes` sorted by start; null where there is none. A gap between programmes has
// nothing on and the next after it.
struct NowAndNext {
    const GuideProgramme* now = nullptr;
    const GuideProgramme* next = nullptr;
};
NowAndNext ProgrammesAt(const std::vector<GuideProgramme>& programmes, int64_t now, int64_t shiftSeconds = 0);

struct GuideReading {
    bool read = false;   // the whole guide was read
    std::string error;   // why not: what was wrong, and where
    ProgrammeGuide guide;
};

// Reads the guide whose bytes `source` gives (as GuideInput takes them: plain or gzip, at most
// `maxBytes` unpacked). `keep` is asked once, when the guide's channels are known (at its first
// programme, or at its end), which of them to keep programmes of. Programmes whose times are
// broken, or whose stop is not after their start, are left out. Initialises COM on the calling
// thread for the reading.
GuideReading ReadXmltvGuide(const std::function<size_t(char* buffer, size_t size)>& source,
                            const std::function<std::vector<bool>(const std::vector<GuideChannelNames>&)>& keep,
                            uint64_t maxBytes = uint64_t(1536) * 1024 * 1024);

}  // namespace catalogue
