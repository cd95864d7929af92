#pragma once
// The program's start-up sequence.

#include <filesystem>
#include <string>

#include "core/app_context.h"

namespace tavolin {

// The initial administrator password: the configured one, else a random one written to
// DATA_DIR/admin_password.txt (owner-only), whose path is printed (never the password).
std::string initial_admin_password(const InstallSettings& settings,
                                   const std::filesystem::path& data_dir);

// Prints the start-up banner.
void print_banner(const AppContext& app);

// Runs the whole program: set-up, the threads, the first cache fill and the window loop.
// Returns the exit status (0 after the last window closed, 1 when start-up or the window
// failed) once every non-daemon thread has ended; daemon threads are still running then.
int run_program();

}  // namespace tavolin
