#pragma once
// Files replaced whole or not at all: written under a temporary name beside the target and
// renamed over it only when complete.

#include <filesystem>
#include <string_view>

namespace tavolin {

// A new, empty file beside `target` (same folder, a name of its own starting with "." and
// the target's name), created exclusively. Throws std::system_error.
std::filesystem::path create_temporary_beside(const std::filesystem::path& target);

// Moves `temporary` over `target` in one step. Throws std::system_error (the temporary file
// is removed then).
void replace_with(const std::filesystem::path& temporary, const std::filesystem::path& target);

// Writes `bytes` to `target`, creating it or replacing it whole; a failure leaves an existing
// target as it was and no temporary file behind. Throws std::system_error.
void write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace tavolin
