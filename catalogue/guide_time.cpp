/*
 * Turns XMLTV time texts into UTC seconds by consuming the text from the left, one group of digits
 * at a time. Dates are checked against the calendar before the day count is computed, and the zone
 * offset is taken off last. ShiftedProgrammeTimes parses both ends of a programme this way and
 * moves them by the same amount.
 */
#include "catalogue/guide_time.h"

#include <cmath>

namespace catalogue {
namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, so that a leap day falls at the end. 1970-01-01 belongs to
    // year 1969: era 4, year 369 of it, day 306, which gives 584388 + 135080 - 719468 = 0.
    year -= month <= 2;
    // Division rounds towards zero, so a negative year is lowered first: -1 gives era -1, not 0.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

unsigned DaysInMonth(int64_t year, unsigned month) {
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// The number written by `count` digits at the start of `text`, which is consumed; -1 if they are not all digits.
int Digits(std::string_view& text, size_t count) {
    if (text.size() < count) return -1;
    int value = 0;
    for (size_t i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    text.remove_prefix(count);
    return value;
}

}  // namespace

std::optional<int64_t> XmltvTimeToUtc(std::string_view text) {
    const int year = Digits(text, 4), month = Digits(text, 2), day = Digits(text, 2);
    // The month is checked before DaysInMonth uses it as an index.
    if (year < 0 || month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > DaysInMonth(year, month)) return std::nullopt;
    int parts[3] = {0, 0, 0};
    for (int& part : parts) {
        if (text.empty() || text.front() < '0' || text.front() > '9') break;
        part = Digits(text, 2);
        if (part < 0) return std::nullopt;
    }
    // Second 60 is let through for leap seconds and counts as the first second of the next minute.
    if (parts[0] > 23 || parts[1] > 59 || parts[2] > 60) return std::nullopt;
    int64_t seconds = DaysFromCivil(year, month, day) * 86400 + parts[0] * 3600 + parts[1] * 60 + parts[2];
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    if (!text.empty()) {
        const char sign = text.front();
        if (sign != '+' && sign != '-') return std::nullopt;
        text.remove_prefix(1);
        const int hours = Digits(text, 2), minutes = Digits(text, 2);
        if (hours < 0 || hours > 14 || minutes < 0 || minutes > 59 || !text.empty()) return std::nullopt;
        const int offset = hours * 3600 + minutes * 60;
        // Local time runs ahead of UTC by a positive offset: 20:00 +0800 is 12:00 UTC.
        seconds -= sign == '+' ? offset : -offset;
    }
    return seconds;
}

std::optional<ProgrammeTimes> ShiftedProgrammeTimes(std::string_view start, std::string_view stop, double shiftHours) {
    const auto from = XmltvTimeToUtc(start), to = XmltvTimeToUtc(stop);
    if (!from || !to || *to <= *from || !std::isfinite(shiftHours)) return std::nullopt;
    // Rounded to whole seconds: -1.5 hours gives -5400. The finite test above matters here, since
    // llround has no defined result for NaN.
    const int64_t shift = std::llround(shiftHours * 3600);
    return ProgrammeTimes{*from + shift, *to + shift};
}

}  // namespace catalogue
