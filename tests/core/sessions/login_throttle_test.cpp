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

// Guards the spraying of names from one computer: unknown names cost no password check.
TEST_F(LoginThrottleTest, AHundredFailuresHoldTheAddressForEveryNameWithDoublingWaits) {
    for (int i = 0; i < 99; ++i) fail("10.0.0.5", "nome" + std::to_string(i));
    EXPECT_TRUE(admitted("10.0.0.5", "outro"));
    // Checks side by side count against the address's limit too.
    auto running = throttle.admit("10.0.0.5", "nome99");
    ASSERT_TRUE(running);
    EXPECT_FALSE(admitted("10.0.0.5", "outro"));
    running->failed();

    const std::chrono::seconds waits[] = {1s, 2s, 4s, 8s, 16s, 32s, 64s, 128s, 256s, 300s, 300s};
    for (std::size_t i = 0; i < std::size(waits); ++i) {
        SCOPED_TRACE(waits[i].count());
        for (const char* name : {"maria", "nunca-tentado", "nome0"}) {
            EXPECT_FALSE(admitted("10.0.0.5", name)) << name;
        }
        EXPECT_TRUE(admitted("10.0.0.6", "maria"));
        clock.advance(waits[i] - 1ms);
        // The refused attempts above did not move the end of the wait.
        EXPECT_FALSE(admitted("10.0.0.5", "mais"));
        clock.advance(1ms);
        fail("10.0.0.5", "depois" + std::to_string(i));
    }
}

TEST_F(LoginThrottleTest, TheAddressCountEndsOnlyAfterFifteenQuietMinutes) {
    struct Case {
        std::chrono::milliseconds gap;
        bool success_between;
        bool held;
    };
    const Case cases[] = {
        {15min - 1ms, false, true},
        // Logging in with an account of one's own does not clear the address's count.
        {1s, true, true},
        {15min, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gap.count());
        LoginThrottle fresh([this] { return clock.now(); });
        for (int i = 0; i < 99; ++i) fresh.admit("10.0.0.5", "nome" + std::to_string(i))->failed();
        if (c.success_between) fresh.admit("10.0.0.5", "propria")->succeeded();
        clock.advance(c.gap);
        fresh.admit("10.0.0.5", "ultimo")->failed();
        EXPECT_EQ(fresh.admit("10.0.0.5", "outro").has_value(), !c.held);
    }
}

// Guards the forgetting of a held pair: once 10,000 other pairs were newer, its wait ended.
TEST_F(LoginThrottleTest, NoOtherAttemptsCutAWaitShortAndRefusedOnesKeepNothing) {
    for (int i = 0; i < 5; ++i) fail();
    // From the same address: 95 more failures hold it, and the rest are refused.
    int refused = 0;
    for (int i = 0; i < 10000; ++i) {
        auto attempt = throttle.admit("10.0.0.5", "conta" + std::to_string(i));
        if (attempt) {
            attempt->failed();
        } else {
            ++refused;
        }
    }
    EXPECT_EQ(refused, 10000 - 95);
    // The address, maria's pair and the 95 pairs that failed.
    EXPECT_EQ(throttle.entries(), 97u);
    // From 10,000 other addresses.
    for (int i = 0; i < 10000; ++i) {
        fail("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250));
    }
    clock.advance(999ms);
    EXPECT_FALSE(admitted());
    clock.advance(1ms);
    EXPECT_TRUE(admitted());

    // Fifteen minutes after its last failure an entry holds nothing and is dropped.
    clock.advance(15min - 1s - 1ms);
    EXPECT_EQ(throttle.entries(), 97u + 2 * 10000);
    clock.advance(1ms);
    EXPECT_EQ(throttle.entries(), 0u);
}

TEST_F(LoginThrottleTest, ACheckRunningAsItsEntriesGoStaleKeepsThemOnlyUntilItEnds) {
    fail("10.0.0.7", "ana");
    clock.advance(14min);
    std::optional<LoginThrottle::Attempt> running = throttle.admit("10.0.0.7", "ana");
    ASSERT_TRUE(running);
    clock.advance(1min);
    EXPECT_EQ(throttle.entries(), 2u);
    running.reset();
    EXPECT_EQ(throttle.entries(), 0u);
}

}  // namespace
}  // namespace tavolin
