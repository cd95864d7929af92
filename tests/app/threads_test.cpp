/*
 * Checks that wait_for_threads waits for nested threads too, and that an exception in one thread
 * is reported on stderr while the others finish.
 */
#include "core/system/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace tavolin {
namespace {

TEST(ProcessThreads, WaitCoversEveryStartedThreadAndAnErrorEndsOnlyItsOwn) {
    std::atomic<int> finished = 0;
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 4; ++i) {
        start_thread("trabalho", [&finished, i] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20 * i));
            // A thread may start another one that the wait must cover too.
            if (i == 3) start_thread("filho", [&finished] { ++finished; });
            ++finished;
        });
    }
    start_thread("falha", [] { throw std::runtime_error("banco indisponível"); });
    // Must come before the captured text is read, and before finished goes out of scope, since the
    // threads hold a reference to it.
    wait_for_threads();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Four workers and the one child add up to 5; the failing thread adds nothing.
    EXPECT_EQ(finished, 5);
    EXPECT_NE(err.find("Exception in thread falha:\n"), std::string::npos) << err;
    EXPECT_NE(err.find("std::runtime_error: banco indisponível"), std::string::npos) << err;
}

}  // namespace
}  // namespace tavolin
