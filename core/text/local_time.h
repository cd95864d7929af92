#pragma once
// Local date and time as text. "Local" is the process's time zone as the C library sees it
// (TZ honoured), never SQLite's 'now', which is UTC.

#include <chrono>
#include <ctime>
#include <string>

#include "core/text/date_text.h"

namespace tavolin {

// `t` in local time through strftime's `format` ("%Y%m%d_%H%M%S").
std::string local_time_text(const char* format, std::time_t t);

// `t` as local wall-clock fields.
CivilTime local_civil_time(std::chrono::system_clock::time_point t);

// The cash book's time form: local "%Y-%m-%d %H:%M:%S", then "." and six digits of
// microseconds, the point and digits left out when the microseconds are zero.
std::string cash_time_text(std::chrono::system_clock::time_point t);

}  // namespace tavolin
