// money_bench: reading typed amounts of 1 MB and of four times that, side by side in one run.
//
// Each text is full of separators (thousands points, blanks, a decimal comma at the end) or
// has none; every one of them is read to its end and refused as too large. A reader that
// costs its length once gives a ratio near 4 between the large text and the small one.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/text/money.h"

using namespace tavolin;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kSmallBytes = 1000 * 1000;
constexpr std::size_t kLargeFactor = 4;

// `first`, then `group` repeated until the text has `bytes` bytes, then `last`.
std::string amount_text(const std::string& first, const std::string& group, std::size_t bytes,
                        const std::string& last) {
    std::string text = first;
    text.reserve(bytes + group.size() + last.size());
    while (text.size() < bytes) text += group;
    return text + last;
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double seconds_reading(const std::string& text) {
    const auto before = Clock::now();
    [[maybe_unused]] const std::optional<double> amount = parse_money_text(text);
    return std::chrono::duration<double>(Clock::now() - before).count();
}

// Small and large texts take turns, so that both see the same load of the machine: at least
// 5 pairs, more for two seconds.
void compare(const char* name, const std::string& first, const std::string& group,
             const std::string& last) {
    const std::string small = amount_text(first, group, kSmallBytes, last);
    const std::string large = amount_text(first, group, kSmallBytes * kLargeFactor, last);
    std::vector<double> small_times, large_times;
    const auto start = Clock::now();
    while (small_times.size() < 5 ||
           (Clock::now() - start < std::chrono::seconds(2) && small_times.size() < 100)) {
        small_times.push_back(seconds_reading(small));
        large_times.push_back(seconds_reading(large));
    }
    const double small_s = median(small_times);
    const double large_s = median(large_times);
    std::printf("%-22s %8zu B %8.4f s | %8zu B %8.4f s | ratio %.2f\n", name, small.size(), small_s,
                large.size(), large_s, large_s / small_s);
}

}  // namespace

int main() {
    std::printf("parse_money_text: 1 MB against 4 MB, ratio = large / small (linear: 4)\n");
    compare("thousands points", "R$ 1", ".234", "");
    compare("thousands blanks", "1", " 234", "");
    compare("points, decimal comma", "1", ".234", ",56");
    compare("digits only", "1", "2345", "");
    return 0;
}
