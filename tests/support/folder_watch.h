#pragma once
// Watches the files of a folder from a thread of its own while the test writes there: every
// name seen, with every permission bit it was seen with.

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

namespace tavolin::testing {

class FolderWatch {
  public:
    explicit FolderWatch(std::filesystem::path folder);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Ends the watch: each name seen, with the union of the permission bits it had.
    std::map<std::string, mode_t> stop();

  private:
    std::filesystem::path folder_;
    std::atomic<bool> stopping_{false};
    std::map<std::string, mode_t> seen_;
    std::thread thread_;
};

}  // namespace tavolin::testing
