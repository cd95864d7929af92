/*
 * Lists a folder over and over on a background thread and merges the permission bits each name
 * shows, until `stop` ends the loop.
 */
#include "tests/support/folder_watch.h"

#include <sys/stat.h>

namespace tavolin::testing {

namespace fs = std::filesystem;

FolderWatch::FolderWatch(fs::path folder) : folder_(std::move(folder)) {
    thread_ = std::thread([this] {
        while (!stopping_) {
            std::error_code error;
            for (fs::directory_iterator it(folder_, error), end; !error && it != end;
                 it.increment(error)) {
                struct stat st {};
                // A file may be gone by now: it was then seen earlier or never.
                if (::lstat(it->path().c_str(), &st) == 0) {
                    seen_[it->path().filename().string()] |= st.st_mode & 07777;
                }
            }
        }
    });
}

FolderWatch::~FolderWatch() { stop(); }

std::map<std::string, mode_t> FolderWatch::stop() {
    stopping_ = true;
    // `seen_` has no lock, so it may be read only after the join. A second call, such as the
    // destructor's, finds nothing to join.
    if (thread_.joinable()) thread_.join();
    return seen_;
}

}  // namespace tavolin::testing
