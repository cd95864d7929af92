#pragma once
// The command line shared by the benchmarks that compare the large clinic with a part of it.

#include <optional>

namespace tavolin::bench {

struct RunOptions {
    double seconds = 2.0;  // how long each case is repeated
    double scale = 1.0;    // the large clinic times this
};

// Reads "[--seconds S] [--scale F]". Nothing, after printing the usage line of `program` on
// stderr, when an option is unknown, lacks its value or is not positive.
std::optional<RunOptions> parse_run_options(int argc, char** argv, const char* program);

}  // namespace tavolin::bench
