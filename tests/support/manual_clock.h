#pragma once
// A steady clock that moves only when the test moves it; readable from server threads.

#include <atomic>
#include <chrono>

namespace tavolin::testing {

class ManualClock {
  public:
    using Clock = std::chrono::steady_clock;

    [[nodiscard]] Clock::time_point now() const {
        return Clock::time_point(Clock::duration(ticks_.load()));
    }
    void advance(Clock::duration by) { ticks_ += by.count(); }

  private:
    // Far from the clock's zero, as a real steady clock is.
    std::atomic<Clock::rep> ticks_{
        std::chrono::duration_cast<Clock::duration>(std::chrono::hours(24)).count()};
};

}  // namespace tavolin::testing
