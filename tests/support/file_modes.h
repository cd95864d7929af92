#pragma once
// Permission bits of files in tests: a fixed umask, so that the modes of new files do not
// depend on the umask the tests were started with, and the mode of a file.

#include <sys/stat.h>

#include <filesystem>

namespace tavolin::testing {

class FixedUmask {
  public:
    explicit FixedUmask(mode_t mask) : saved_(::umask(mask)) {}
    ~FixedUmask() { ::umask(saved_); }
    FixedUmask(const FixedUmask&) = delete;
    FixedUmask& operator=(const FixedUmask&) = delete;

  private:
    mode_t saved_;
};

// The permission bits of `path` (with set-id and sticky bits); 0 when it cannot be read.
inline mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace tavolin::testing
