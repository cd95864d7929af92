#pragma once
// Opening a file the system wrote with the program associated with its type.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tavolin::desktop {

// Starts a program with exactly these arguments (argv[0] is the program), never through a
// shell, and does not wait for it. Throws std::runtime_error when it cannot be started.
using Launcher = std::function<void(const std::vector<std::string>& argv)>;

// The real launcher: searches PATH, leaves the child to the system.
void spawn_detached(const std::vector<std::string>& argv);

// Opens `path` with "xdg-open <absolute path>" when it is an existing regular file ending in
// ".pdf" or ".csv" (any letter case); any other file is never opened. Returns whether the
// opener was started.
bool open_written_file(const std::filesystem::path& path, const Launcher& launch = spawn_detached);

// A file opener as the bridge methods take it.
using FileOpener = std::function<void(const std::filesystem::path&)>;

}  // namespace tavolin::desktop
