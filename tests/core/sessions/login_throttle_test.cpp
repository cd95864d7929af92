// The failed-login counts per client address and user name, on a clock the test moves.

#include "core/sessions/login_throttle.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/manual_clock.h"

namespace tavolin {
namespace {

using namespace std::chrono_literals;

struct LoginThrottleTest : ::testing::Test {
    testing::ManualClock clock;
    LoginThrottle throttle{[this] { return clock.now(); }};

    bool admitted(const std::string& address = "10.0.0.5", const std::string& name = "maria") {
        return throttle.admit(address, name).has_value();
    }
    void fail(const std::string& address = "10.0.0.5", const std::string& name = "maria") {
        auto attempt = throttle.admit(address, name);
        ASSERT_TRUE(attempt) << address << " " << name;
        attempt->failed();
    }
};

TEST_F(LoginThrottleTest, WaitsDoubleFromTheFifthFailureUpToFiveMinutes) {
    for (int i = 0; i < 4; ++i) fail();
    const std::chrono::seconds waits[] = {1s, 2s, 4s, 8s, 16s, 32s, 64s, 128s, 256s, 300s, 300s};
    for (const auto wait : waits) {
        SCOPED_TRACE(wait.count());
        fail();
        clock.advance(wait - 1ms);
        EXPECT_FALSE(admitted());
        clock.advance(1ms);
    }
    EXPECT_TRUE(admitted());
}

TEST_F(LoginThrottleTest, FailuresFifteenMinutesApartStartTheCountAgain) {
    struct Case {
        std::chrono::milliseconds gap;
        bool waits_after_fifth;
    };
    for (const Case c : {Case{15min - 1ms, true}, Case{15min, false}}) {
        SCOPED_TRACE(c.gap.count());
        LoginThrottle fresh([this] { return clock.now(); });
        for (int i = 0; i < 4; ++i) fresh.admit("10.0.0.5", "maria")->failed();
        clock.advance(c.gap);
        fresh.admit("10.0.0.5", "maria")->failed();
        EXPECT_EQ(fresh.admit("10.0.0.5", "maria").has_value(), !c.waits_after_fifth);
    }
}

TEST_F(LoginThrottleTest, SuccessClearsOnlyItsOwnPair) {
    for (int i = 0; i < 5; ++i) {
        fail();
        fail("10.0.0.6");
    }
    EXPECT_TRUE(admitted("10.0.0.5", "joao"));
    clock.advance(1s);
    throttle.admit("10.0.0.5", "maria")->succeeded();
    EXPECT_TRUE(admitted());
    for (int i = 0; i < 4; ++i) fail();
    EXPECT_TRUE(admitted());
    // The other address keeps its count: its next failure waits 2 s.
    fail("10.0.0.6");
    clock.advance(1s);
    EXPECT_FALSE(admitted("10.0.0.6"));
}

// Guards parallel guessing: checks in flight are admitted only up to the limit.
TEST_F(LoginThrottleTest, ChecksSideBySideNeverPassTheLimit) {
    std::vector<LoginThrottle::Attempt> running;
    for (int i = 0; i < 5; ++i) {
        auto attempt = throttle.admit("10.0.0.5", "maria");
        ASSERT_TRUE(attempt) << i;
        running.push_back(std::move(*attempt));
    }
    EXPECT_FALSE(admitted());
    EXPECT_TRUE(admitted("10.0.0.5", "joao"));
    // An attempt ended by an error counts as nothing and frees its place.
    running.pop_back();
    for (auto& attempt : running) attempt.failed();
    running.clear();
    auto fifth = throttle.admit("10.0.0.5", "maria");
    ASSERT_TRUE(fifth);
    EXPECT_FALSE(admitted());
    fifth->failed();
    EXPECT_FALSE(admitted());
    clock.advance(1s);
    EXPECT_TRUE(admitted());
}

TEST_F(LoginThrottleTest, BeyondTenThousandPairsTheLongestUntouchedIsForgotten) {
    for (int i = 0; i < 5; ++i) {
        fail("10.0.0.1");
        fail("10.0.0.2");
    }
    for (int i = 0; i < 9998; ++i) fail("10.1.0.1", "conta" + std::to_string(i));
    // Exactly at the bound nothing is forgotten; checking 10.0.0.2 touches it.
    EXPECT_FALSE(admitted("10.0.0.2"));
    fail("10.1.0.1", "mais uma");
    EXPECT_FALSE(admitted("10.0.0.2"));
    EXPECT_TRUE(admitted("10.0.0.1"));
}

}  // namespace
}  // namespace tavolin
