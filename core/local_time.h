#pragma once
// Local date and time as text, for the names of generated files.

#include <ctime>
#include <string>

namespace tavolin {

// `t` in local time through strftime's `format` ("%Y%m%d_%H%M%S").
std::string local_time_text(const char* format, std::time_t t);

}  // namespace tavolin
