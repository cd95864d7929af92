/*
 * Checks the reading, writing and arithmetic of calendar times, and the conversion of clock
 * instants to local text. Most cases go through CivilTime, six numbers without a zone, and are
 * compared as text. The last test depends on the process time zone, which it changes and then
 * restores.
 */
#include "core/text/date_text.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/text/local_time.h"

namespace tavolin {
namespace {

TEST(DateText, ReadsLikeThePagesDates) {
    struct Case {
        const char* text;
        const char* format;
        const char* stored;
    } cases[] = {
        {"2025-3-7 9:05", "%Y-%m-%d %H:%M", "2025-03-07 09:05:00"},
        {"2024-02-29 23:59", "%Y-%m-%d %H:%M", "2024-02-29 23:59:00"},
        {"2025-12-31 00:00:00", "%Y-%m-%d %H:%M:%S", "2025-12-31 00:00:00"},
        {"2025-03-05", "%Y-%m-%d", "2025-03-05 00:00:00"},
        {"2025-3-5", "%Y-%m-%d", "2025-03-05 00:00:00"},
        {"2025-01-1012:00", "%Y-%m-%d%H:%M", "2025-01-10 12:00:00"},
        {"2025-01-10   8:00", "%Y-%m-%d %H:%M", "2025-01-10 08:00:00"},
    };
    for (const auto& c : cases) {
        auto t = parse_civil_time(c.text, c.format);
        ASSERT_TRUE(t.has_value()) << c.text;
        EXPECT_EQ(date_time_text(*t), c.stored) << c.text;
    }
}

TEST(DateText, RefusesWhatIsNotThatForm) {
    // The whole text must match: leading or trailing blanks and unread seconds are refused, as are
    // years without exactly four digits. Dates must exist, so 29 February fails in 2025 though it
    // is read for 2024 above.
    for (const char* text : {"2025-02-29 10:00", "2025-04-31 10:00", "25-03-07 10:00",
                             "2025-03-07 09:00:00", "2025-03-07 24:00", "2025-03-07 10:60",
                             "2025-03-07 10:00 ", " 2025-03-07 10:00", "2025-13-01 10:00",
                             "2025-00-10 10:00", "2025-03-07", "20250-03-07 10:00",
                             "2025-03-07 1a:00", ""}) {
        EXPECT_FALSE(parse_civil_time(text, "%Y-%m-%d %H:%M").has_value()) << text;
    }
    EXPECT_FALSE(parse_civil_time("10/02/2025", "%Y-%m-%d").has_value());
}

TEST(DateText, AddsMinutesOnTheWallClock) {
    struct Case {
        CivilTime start;
        long long minutes;
        const char* end;
    } cases[] = {
        {{2025, 3, 7, 23, 45, 0}, 30, "2025-03-08 00:15:00"},
        {{2024, 12, 31, 23, 50, 0}, 20, "2025-01-01 00:10:00"},
        {{2023, 2, 28, 23, 30, 0}, 60, "2023-03-01 00:30:00"},
        {{2024, 2, 28, 23, 30, 0}, 60, "2024-02-29 00:30:00"},
        {{2025, 3, 7, 9, 0, 0}, 1500, "2025-03-08 10:00:00"},
        {{2025, 1, 1, 0, 10, 5}, -20, "2024-12-31 23:50:05"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(date_time_text(add_minutes(c.start, c.minutes)), c.end);
    }
    EXPECT_EQ(date_text({2025, 3, 7, 9, 5, 0}), "2025-03-07");
}

TEST(LocalTime, CashTimeInTheProcessZone) {
    const char* old = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer from getenv. Afterwards old just tells
    // whether TZ was set at all, since an empty value and an unset one differ.
    const std::string saved = old ? old : "";
    setenv("TZ", "America/Sao_Paulo", 1);
    // Makes the C library read the changed TZ; it is needed again after the variable is restored.
    tzset();
    using namespace std::chrono;
    // 2025-01-01 02:30:00 UTC is still 2024-12-31 in São Paulo (UTC-3).
    const system_clock::time_point t = system_clock::from_time_t(1735698600);
    EXPECT_EQ(cash_time_text(t), "2024-12-31 23:30:00");
    // The fraction appears when it isn't zero, with six digits: 42 microseconds give .000042.
    // 999999 stays in the same second and isn't rounded up.
    EXPECT_EQ(cash_time_text(t + microseconds(42)), "2024-12-31 23:30:00.000042");
    EXPECT_EQ(cash_time_text(t + microseconds(999999)), "2024-12-31 23:30:00.999999");
    EXPECT_EQ(date_text(local_civil_time(t)), "2024-12-31");
    // The checks above are EXPECT, not ASSERT, so a failed one still reaches this and later tests
    // keep their zone.
    if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
}

}  // namespace
}  // namespace tavolin
