/*
 * Times calls on a steady clock, which system time changes do not disturb, and reduces the times
 * to percentiles or medians. take_turns measures both cases through seconds_of and returns one
 * median for each.
 */
#include "bench/support/timing.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <utility>

namespace tavolin::bench {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Ten values at share 0.95 give 0.95 x 9 = 8.55, so index 8, the ninth smallest.
    return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

double median(std::vector<double> times) {
    if (times.empty()) return 0;
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double seconds_of(const std::function<void()>& run) {
    const auto before = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - before).count();
}

TurnMedians take_turns(const std::function<void()>& small, const std::function<void()>& large) {
    std::vector<double> small_times, large_times;
    const auto start = Clock::now();
    // The limits are tested between pairs, so both lists end with equal lengths.
    while (small_times.size() < 5 ||
           (Clock::now() - start < std::chrono::seconds(2) && small_times.size() < 100)) {
        small_times.push_back(seconds_of(small));
        large_times.push_back(seconds_of(large));
    }
    return {median(std::move(small_times)), median(std::move(large_times))};
}

}  // namespace tavolin::bench
