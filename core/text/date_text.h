#pragma once
// Calendar dates and wall-clock times read from and written to text, with no time zone:
// the stored forms "%Y-%m-%d" and "%Y-%m-%d %H:%M:%S".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavolin {

struct CivilTime {
    int year = 1900;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;

    friend bool operator==(const CivilTime&, const CivilTime&) = default;
};

// Reads `text` against `format` the way the pages' dates are checked: %Y four digits, %m
// %d %H %M %S one or two digits within their ranges, %% a percent sign, a blank in the
// format matching one or more blanks, any other character itself. The whole text must
// match and the day must exist in its month ("2025-02-29" does not). Nothing otherwise.
std::optional<CivilTime> parse_civil_time(std::string_view text, std::string_view format);

// `t` moved by `minutes` (negative too) on the wall clock, across day, month and year ends.
CivilTime add_minutes(const CivilTime& t, std::int64_t minutes);

// `t` as "%Y-%m-%d %H:%M:%S" / "%Y-%m-%d".
std::string date_time_text(const CivilTime& t);
std::string date_text(const CivilTime& t);

// The number of days in `month` (1..12) of `year`.
int days_in_month(int year, int month);

}  // namespace tavolin
