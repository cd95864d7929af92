#pragma once
// Files written whole or not at all: written under a temporary name beside the target and
// put in place only when complete.

#include <filesystem>
#include <string>
#include <string_view>

namespace tavolin {

// A new, empty file beside `target` (same folder, a short name of its own starting with "."),
// created exclusively with the permissions of the file it will become: those of an existing
// target plus the owner's write bit (so that it can be reopened to be filled), else
// `new_file` less the umask. Throws std::system_error.
std::filesystem::path create_temporary_beside(const std::filesystem::path& target,
                                              std::filesystem::perms new_file);

// Moves `temporary` over `target` in one step; an existing target's permissions pass to the
// file that replaces it. Throws std::system_error (the temporary file is removed then).
void replace_with(const std::filesystem::path& temporary, const std::filesystem::path& target);

// Writes `bytes` to `target`, creating it (readable and writable by all, less the umask) or
// replacing it whole with its permissions; a failure leaves an existing target as it was and
// no temporary file behind. Throws std::system_error.
void write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// Creates a new file `stem` + `extension` in `folder` holding `content`, never replacing
// one that exists: a taken name gets "_1", "_2"… before the extension. The file appears
// under its name only once complete; a failure leaves no file. Returns its path; throws
// std::system_error when the folder cannot be written.
std::filesystem::path create_unique_file(const std::filesystem::path& folder,
                                         const std::string& stem, const std::string& extension,
                                         std::string_view content);

}  // namespace tavolin
