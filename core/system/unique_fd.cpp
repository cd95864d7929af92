/*
 * Writes a whole buffer by calling write() repeatedly, cutting the accepted bytes off the front of
 * the view until none are left.
 */
#include "core/system/unique_fd.h"

#include <cerrno>
#include <system_error>

namespace tavolin {

void write_all(int fd, std::string_view data, const std::string& what) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), what);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace tavolin
