#include "core/sessions/login_throttle.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace tavolin {

LoginThrottle::LoginThrottle(std::function<Clock::time_point()> clock) : clock_(std::move(clock)) {}

LoginThrottle::Attempt::Attempt(LoginThrottle& throttle, std::string key)
    : throttle_(&throttle), key_(std::move(key)) {}

LoginThrottle::Attempt::Attempt(Attempt&& other) noexcept
    : throttle_(std::exchange(other.throttle_, nullptr)), key_(std::move(other.key_)) {}

LoginThrottle::Attempt::~Attempt() {
    if (throttle_) throttle_->finish(key_, Outcome::kNone);
}

void LoginThrottle::Attempt::failed() {
    if (auto* throttle = std::exchange(throttle_, nullptr))
        throttle->finish(key_, Outcome::kFailed);
}

void LoginThrottle::Attempt::succeeded() {
    if (auto* throttle = std::exchange(throttle_, nullptr)) {
        throttle->finish(key_, Outcome::kSucceeded);
    }
}

std::optional<LoginThrottle::Attempt> LoginThrottle::admit(std::string_view address,
                                                           std::string_view username) {
    // The name is kept as a hash: its length is the client's choice. A collision can only
    // join two names tried from the same address.
    std::string key(address);
    key.append(1, '\0').append(std::to_string(std::hash<std::string_view>{}(username)));
    const Clock::time_point now = clock_();
    std::lock_guard lock(mutex_);
    Pair& pair = touch(key);
    if (now < pair.wait_until) return std::nullopt;
    end_quiet_streak(pair, now);
    // Checks running side by side must not add up to more failures than the limit.
    if (pair.checking > 0 && pair.failures + pair.checking >= kFreeFailures) return std::nullopt;
    ++pair.checking;
    return Attempt(*this, std::move(key));
}

void LoginThrottle::finish(const std::string& key, Outcome outcome) {
    const Clock::time_point now = clock_();
    std::lock_guard lock(mutex_);
    auto found = pairs_.find(key);
    if (found != pairs_.end() && found->second.checking > 0) --found->second.checking;
    if (outcome != Outcome::kFailed) {
        // A pair forgotten meanwhile (beyond the bound, or by a success beside it) stays so.
        if (found == pairs_.end()) return;
        if (outcome == Outcome::kSucceeded ||
            (found->second.failures == 0 && found->second.checking == 0)) {
            forget(found);
        }
        return;
    }
    Pair& pair = touch(key);
    end_quiet_streak(pair, now);
    ++pair.failures;
    pair.last_failure = now;
    if (pair.failures >= kFreeFailures) {
        // 1 s after the failure that reached the limit, doubling with each one after it.
        const int doublings = std::min(pair.failures - kFreeFailures, 16);
        pair.wait_until =
            now + std::min<Clock::duration>(kFirstWait * (1 << doublings), kLongestWait);
    }
}

void LoginThrottle::end_quiet_streak(Pair& pair, Clock::time_point now) {
    if (pair.failures > 0 && now - pair.last_failure >= kStreakGap) pair.failures = 0;
}

LoginThrottle::Pair& LoginThrottle::touch(const std::string& key) {
    auto [found, created] = pairs_.try_emplace(key);
    if (created) {
        touched_.push_back(key);
        found->second.age = std::prev(touched_.end());
        if (pairs_.size() > kMaxPairs) forget(pairs_.find(touched_.front()));
    } else {
        touched_.splice(touched_.end(), touched_, found->second.age);
    }
    return found->second;
}

void LoginThrottle::forget(std::unordered_map<std::string, Pair>::iterator pair) {
    touched_.erase(pair->second.age);
    pairs_.erase(pair);
}

}  // namespace tavolin
