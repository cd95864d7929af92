// money_bench: reading typed amounts of 1 MB and of four times that, side by side in one run.
//
// Each text is full of separators (thousands points, blanks, a decimal comma at the end) or
// has none; every one of them is read to its end and refused as too large. A reader that
// costs its length once gives a ratio near 4 between the large text and the small one.
#include <cstdio>
#include <optional>
#include <string>

#include "bench/support/timing.h"
#include "core/text/money.h"

using namespace tavolin;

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

void read_amount(const std::string& text) {
    [[maybe_unused]] const std::optional<double> amount = parse_money_text(text);
}

void compare(const char* name, const std::string& first, const std::string& group,
             const std::string& last) {
    const std::string small = amount_text(first, group, kSmallBytes, last);
    const std::string large = amount_text(first, group, kSmallBytes * kLargeFactor, last);
    const bench::TurnMedians m =
        bench::take_turns([&] { read_amount(small); }, [&] { read_amount(large); });
    std::printf("%-22s %8zu B %8.4f s | %8zu B %8.4f s | ratio %.2f\n", name, small.size(),
                m.small_s, large.size(), m.large_s, m.large_s / m.small_s);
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
