#pragma once
// Slows the guessing of passwords, counting failed logins per client address and user name,
// and per client address over all names. A pair with 5 failed logins, each less than
// 15 minutes after the one before, waits 1 s before its next password check, and the wait
// doubles with each further failure up to 5 minutes; an address with 100 such failures is
// held back the same way for every name. A success clears its pair's count, not the
// address's. Other addresses are not held back. An attempt that is refused changes nothing.
//
// The counts live in memory only. An entry is dropped once its last failure is 15 minutes
// old (by then its count would start anew and its wait is over), or later, once the checks
// running at that moment have ended; nothing else drops one, so no wait is cut short. An
// entry without a failure in the last 15 minutes lives only while checks of it run. One
// address has at most 100 checks running, and since it is held back from its 100th failure
// on it gathers at most about 110 failures within 15 minutes: it never has more than about
// 210 entries.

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

    static constexpr int kFreeFailures = 5;           // per address and name
    static constexpr int kFreeAddressFailures = 100;  // per address, over all names
    static constexpr std::chrono::minutes kStreakGap{15};
    static constexpr std::chrono::seconds kFirstWait{1};
    static constexpr std::chrono::seconds kLongestWait{300};

    // `clock` gives the current time; tests pass their own.
    explicit LoginThrottle(std::function<Clock::time_point()> clock = Clock::now);
    LoginThrottle(const LoginThrottle&) = delete;
    LoginThrottle& operator=(const LoginThrottle&) = delete;

    // One admitted password check. Report its outcome with failed() or succeeded(); one that
    // ends without either (an error before the check) leaves the counts as they were.
    class Attempt {
      public:
        Attempt(Attempt&& other) noexcept;
        Attempt& operator=(Attempt&&) = delete;
        ~Attempt();

        void failed();
        void succeeded();

      private:
        friend class LoginThrottle;
        Attempt(LoginThrottle& throttle, std::string address, std::string pair);

        LoginThrottle* throttle_;
        std::string address_;
        std::string pair_;
    };

    // An attempt for `username` from `address`; nothing while the pair or the address must
    // wait, and, once its failures have reached the limit, while another of its attempts is
    // being checked.
    [[nodiscard]] std::optional<Attempt> admit(std::string_view address, std::string_view username);

    // How many entries are kept, addresses and pairs together.
    [[nodiscard]] std::size_t entries();

  private:
    struct Entry {
        int failures = 0;
        int checking = 0;  // admitted attempts without an outcome yet
        Clock::time_point last_failure{};
        Clock::time_point wait_until{};
        Clock::time_point touched{};
        std::list<std::string>::iterator age;  // its place in touched_
    };
    using Entries = std::unordered_map<std::string, Entry>;
    enum class Outcome { kNone, kFailed, kSucceeded };

    void finish(const std::string& address, const std::string& pair, Outcome outcome);
    // Whether an entry of `key` refuses an attempt at `now`. Needs mutex_.
    bool refuses(const std::string& key, int free_failures, Clock::time_point now) const;
    // The entry of `key`; one created at `now` when missing. Needs mutex_.
    Entry& find_or_add(const std::string& key, Clock::time_point now);
    // The same, marked as touched at `now`: a failure, or checks running when it went stale.
    Entry& touch(const std::string& key, Clock::time_point now);
    void fail(const std::string& key, int free_failures, Clock::time_point now);
    // Drops the entry when it holds nothing: no failure and no check running.
    void forget_if_empty(const std::string& key);
    void forget(Entries::iterator entry);
    // Drops the entries untouched for kStreakGap; those still being checked are emptied and
    // touched instead.
    void drop_stale(Clock::time_point now);
    // The failures that still count at `now`: none once the last is kStreakGap old.
    static int current_failures(const Entry& entry, Clock::time_point now);

    std::function<Clock::time_point()> clock_;
    std::mutex mutex_;
    Entries entries_;
    std::list<std::string> touched_;  // keys, the one touched longest ago first
};

}  // namespace tavolin
