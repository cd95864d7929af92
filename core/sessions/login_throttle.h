#pragma once
// Slows the guessing of passwords. Per client address and user name: after 5 failed logins,
// each less than 15 minutes after the one before, the pair waits 1 s before its next
// password check, and the wait doubles with each further failure up to 5 minutes. A success
// clears the pair's count; other addresses and other names are not held back. The counts
// live in memory only, for at most 10,000 pairs (those touched longest ago are forgotten).

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tavolin {

class LoginThrottle {
  public:
    using Clock = std::chrono::steady_clock;

    static constexpr int kFreeFailures = 5;
    static constexpr std::chrono::minutes kStreakGap{15};
    static constexpr std::chrono::seconds kFirstWait{1};
    static constexpr std::chrono::seconds kLongestWait{300};
    static constexpr std::size_t kMaxPairs = 10000;

    // `clock` gives the current time; tests pass their own.
    explicit LoginThrottle(std::function<Clock::time_point()> clock = Clock::now);
    LoginThrottle(const LoginThrottle&) = delete;
    LoginThrottle& operator=(const LoginThrottle&) = delete;

    // One admitted password check. Report its outcome with failed() or succeeded(); one that
    // ends without either (an error before the check) leaves the count as it was.
    class Attempt {
      public:
        Attempt(Attempt&& other) noexcept;
        Attempt& operator=(Attempt&&) = delete;
        ~Attempt();

        void failed();
        void succeeded();

      private:
        friend class LoginThrottle;
        Attempt(LoginThrottle& throttle, std::string key);

        LoginThrottle* throttle_;
        std::string key_;
    };

    // An attempt for `username` from `address`; nothing while the pair must wait, and, once
    // its failures have reached the limit, while another of its attempts is being checked.
    [[nodiscard]] std::optional<Attempt> admit(std::string_view address, std::string_view username);

  private:
    struct Pair {
        int failures = 0;
        int checking = 0;  // admitted attempts without an outcome yet
        Clock::time_point last_failure{};
        Clock::time_point wait_until{};
        std::list<std::string>::iterator age;  // its place in touched_
    };
    enum class Outcome { kNone, kFailed, kSucceeded };

    void finish(const std::string& key, Outcome outcome);
    // The pair of `key`, created when missing, moved to the newest place. Needs mutex_.
    Pair& touch(const std::string& key);
    void forget(std::unordered_map<std::string, Pair>::iterator pair);
    // Failures more than kStreakGap apart start the count anew.
    static void end_quiet_streak(Pair& pair, Clock::time_point now);

    std::function<Clock::time_point()> clock_;
    std::mutex mutex_;
    std::unordered_map<std::string, Pair> pairs_;
    std::list<std::string> touched_;  // keys, the one touched longest ago first
};

}  // namespace tavolin
