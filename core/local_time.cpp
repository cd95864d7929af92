/*
 * Converts with the reentrant localtime_r; a result over 63 characters comes back as an empty
 * string.
 */
#include "core/local_time.h"

namespace tavolin {

std::string local_time_text(const char* format, std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, format, &local);
    return std::string(text, length);
}

}  // namespace tavolin
