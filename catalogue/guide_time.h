// The times of a programme guide (XMLTV): "YYYYMMDDhhmmss +hhmm", as seconds since 1970 UTC.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace catalogue {

// Seconds since 1970-01-01 00:00 UTC of an XMLTV time: "YYYYMMDDhhmmss" (minutes, seconds or the
// whole time of day may be left off) and an optional zone offset "+hhmm" / "-hhmm" after white
// space (none: UTC, as XMLTV has it). Nothing for a time that is no such text or no real moment
// (a 30 February, an hour 24, an offset beyond 14 hours).
std::optional<int64_t> XmltvTimeToUtc(std::string_view text);

// A programme's times with the list's "tvg-shift" (hours) applied; nothing when the stop is not
// after the start, as a guide's broken programme has it.
struct ProgrammeTimes {
    int64_t start = 0, stop = 0;
};
std::optional<ProgrammeTimes> ShiftedProgrammeTimes(std::string_view start, std::string_view stop, double shiftHours);

}  // namespace catalogue
