/*
 * Turns the arguments into options by reading name and value in pairs; the first bad pair ends the
 * loop, and a repeated option keeps its last value.
 */
#include "bench/support/run_options.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tavolin::bench {

std::optional<RunOptions> parse_run_options(int argc, char** argv, const char* program) {
    RunOptions options;
    bool valid = true;
    for (int i = 1; valid && i < argc; ++i) {
        const std::string_view option = argv[i];
        if (i + 1 >= argc) {
            valid = false;
        } else if (option == "--seconds") {
            options.seconds = std::atof(argv[++i]);
        } else if (option == "--scale") {
            options.scale = std::atof(argv[++i]);
        } else {
            valid = false;
        }
    }
    // atof gives 0 for text that is no number, so the test for positive values rejects that too.
    if (valid && options.seconds > 0 && options.scale > 0) return options;
    std::fprintf(stderr, "uso: %s [--seconds S] [--scale F]\n", program);
    return std::nullopt;
}

}  // namespace tavolin::bench
