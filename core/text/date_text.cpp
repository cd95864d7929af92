/*
 * Parses, shifts and prints wall-clock times as plain fields. Parsing walks the format with one
 * cursor into the text, which each matched piece moves forward. Shifting turns the date into a day
 * count, adds the minutes on one continuous scale and turns the result back, so the shift itself
 * needs no knowledge of month lengths or leap years.
 */
#include "core/text/date_text.h"

#include <cstdio>

namespace tavolin {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads one or two digits at `pos` as a number in [low, high], preferring two digits, as
// strptime does. Advances `pos` on success.
bool read_field(std::string_view text, std::size_t& pos, int low, int high, int& out) {
    if (pos >= text.size() || !is_digit(text[pos])) return false;
    const int one = text[pos] - '0';
    if (pos + 1 < text.size() && is_digit(text[pos + 1])) {
        const int two = one * 10 + (text[pos + 1] - '0');
        // A two-digit value out of range falls back to one digit: for a month, "13" reads as 1 and
        // leaves "3" for the next format character.
        if (two >= low && two <= high) {
            out = two;
            pos += 2;
            return true;
        }
    }
    if (one < low || one > high) return false;
    out = one;
    pos += 1;
    return true;
}

bool read_year(std::string_view text, std::size_t& pos, int& out) {
    if (pos + 4 > text.size()) return false;
    int year = 0;
    for (std::size_t i = pos; i < pos + 4; ++i) {
        if (!is_digit(text[i])) return false;
        year = year * 10 + (text[i] - '0');
    }
    out = year;
    pos += 4;
    return true;
}

bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
    // Years start in March here, which puts the leap day last: January and February count as
    // months 10 and 11 of the year before.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // (153 * month + 2) / 5 gives the days before a month counted from March: 0, 31, 61 for March,
    // April, May. 1970-01-01 becomes year 1969, day 306, and comes out as 0.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(std::int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes out the leap days passed so far, so that dividing by 365 cannot overshoot at the end
    // of a leap year.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverse of the month formula: day 306 gives 10, which is January, and the year then goes up
    // by one.
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

}  // namespace

int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

std::optional<CivilTime> parse_civil_time(std::string_view text, std::string_view format) {
    CivilTime t;
    std::size_t pos = 0;
    for (std::size_t f = 0; f < format.size(); ++f) {
        const char c = format[f];
        if (c == '%' && f + 1 < format.size()) {
            const char spec = format[++f];
            bool ok = false;
            switch (spec) {
                case 'Y': ok = read_year(text, pos, t.year); break;
                case 'm': ok = read_field(text, pos, 1, 12, t.month); break;
                case 'd': ok = read_field(text, pos, 1, 31, t.day); break;
                case 'H': ok = read_field(text, pos, 0, 23, t.hour); break;
                case 'M': ok = read_field(text, pos, 0, 59, t.minute); break;
                case 'S': ok = read_field(text, pos, 0, 61, t.second); break;
                case '%': ok = pos < text.size() && text[pos++] == '%'; break;
                default: return std::nullopt;
            }
            if (!ok) return std::nullopt;
        } else if (is_blank(c)) {
            if (pos >= text.size() || !is_blank(text[pos])) return std::nullopt;
            while (pos < text.size() && is_blank(text[pos])) ++pos;
        } else {
            if (pos >= text.size() || text[pos] != c) return std::nullopt;
            ++pos;
        }
    }
    if (pos != text.size()) return std::nullopt;
    // Waits until all fields are read, since the day may come before the month or year. A format
    // without %Y checks against 1900, so 29 February fails there.
    if (t.day > days_in_month(t.year, t.month)) return std::nullopt;
    return t;
}

CivilTime add_minutes(const CivilTime& t, std::int64_t minutes) {
    const std::int64_t day_minutes = 24 * 60;
    std::int64_t total = days_from_civil(t.year, t.month, t.day) * day_minutes +
                         t.hour * 60 + t.minute + minutes;
    std::int64_t days = total / day_minutes;
    std::int64_t rest = total % day_minutes;
    // Division rounds toward zero, so times before 1970 need a borrow: a total of -30 minutes
    // gives day 0, rest -30, corrected to day -1, 23:30.
    if (rest < 0) {
        rest += day_minutes;
        --days;
    }
    CivilTime out = t;
    civil_from_days(days, out.year, out.month, out.day);
    out.hour = static_cast<int>(rest / 60);
    out.minute = static_cast<int>(rest % 60);
    return out;
}

std::string date_time_text(const CivilTime& t) {
    char text[40];
    // Zero padding makes these texts sort in time order for years 0 to 9999.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}

std::string date_text(const CivilTime& t) {
    char text[24];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year, t.month, t.day);
    return text;
}

}  // namespace tavolin
