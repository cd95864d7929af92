#pragma once
// Figures of measured times shared by the benchmarks, and a small and a large case timed by
// turns.

#include <functional>
#include <vector>

namespace tavolin::bench {

// The value at `share` (0 to 1) of `values` in ascending order: the one at index
// share x (count - 1), rounded down. 0 when `values` is empty.
double percentile(std::vector<double> values, double share);

// The middle one of `times` in ascending order (of an even count, the upper of the two
// middle ones). 0 when `times` is empty.
double median(std::vector<double> times);

// The seconds one call of `run` takes.
double seconds_of(const std::function<void()>& run);

struct TurnMedians {
    double small_s;
    double large_s;
};

// Calls `small` and `large` by turns, so that both see the same load of the machine: at least
// 5 pairs, more while the pairs have taken under two seconds, 100 pairs at most. The median
// seconds of a call of each.
TurnMedians take_turns(const std::function<void()>& small, const std::function<void()>& large);

}  // namespace tavolin::bench
