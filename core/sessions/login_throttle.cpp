/*
 * Each admitted attempt reserves a check on two entries, the address's and the pair's, and its
 * Attempt gives both back through finish once: with the reported outcome, or with none from the
 * destructor. The map holds the counts and touched_ orders the same keys by age, so the two
 * containers must change together under mutex_. An Attempt points to its throttle, which therefore
 * has to outlive it.
 */
#include "core/sessions/login_throttle.h"

#include <algorithm>
#include <utility>

namespace tavolin {

LoginThrottle::LoginThrottle(std::function<Clock::time_point()> clock) : clock_(std::move(clock)) {}

LoginThrottle::Attempt::Attempt(LoginThrottle& throttle, std::string address, std::string pair)
    : throttle_(&throttle), address_(std::move(address)), pair_(std::move(pair)) {}

LoginThrottle::Attempt::Attempt(Attempt&& other) noexcept
    : throttle_(std::exchange(other.throttle_, nullptr)),
      address_(std::move(other.address_)),
      pair_(std::move(other.pair_)) {}

LoginThrottle::Attempt::~Attempt() {
    if (throttle_) throttle_->finish(address_, pair_, Outcome::kNone);
}

void LoginThrottle::Attempt::failed() {
    // Clearing the pointer first turns a second report, and the destructor, into a no-op.
    if (auto* throttle = std::exchange(throttle_, nullptr)) {
        throttle->finish(address_, pair_, Outcome::kFailed);
    }
}

void LoginThrottle::Attempt::succeeded() {
    if (auto* throttle = std::exchange(throttle_, nullptr)) {
        throttle->finish(address_, pair_, Outcome::kSucceeded);
    }
}

std::optional<LoginThrottle::Attempt> LoginThrottle::admit(std::string_view address,
                                                           std::string_view username) {
    // The name is kept as a hash: its length is the client's choice. A collision can only
    // join two names tried from the same address. No address holds a '\0'.
    std::string address_key(address);
    std::string pair_key = address_key;
    pair_key.append(1, '\0').append(std::to_string(std::hash<std::string_view>{}(username)));
    const Clock::time_point now = clock_();
    std::lock_guard lock(mutex_);
    drop_stale(now);
    // Both keys are tested before either entry is touched, so a refusal by the pair leaves no
    // check counted on the address.
    if (refuses(address_key, kFreeAddressFailures, now) || refuses(pair_key, kFreeFailures, now)) {
        return std::nullopt;
    }
    for (const std::string* key : {&address_key, &pair_key}) {
        Entry& entry = find_or_add(*key, now);
        // Writes an expired streak back as 0; otherwise forget_if_empty would keep the entry for
        // failures that no longer count.
        entry.failures = current_failures(entry, now);
        ++entry.checking;
    }
    return Attempt(*this, std::move(address_key), std::move(pair_key));
}

std::size_t LoginThrottle::entries() {
    const Clock::time_point now = clock_();
    std::lock_guard lock(mutex_);
    drop_stale(now);
    return entries_.size();
}

bool LoginThrottle::refuses(const std::string& key, int free_failures,
                            Clock::time_point now) const {
    const auto found = entries_.find(key);
    if (found == entries_.end()) return false;
    const Entry& entry = found->second;
    if (now < entry.wait_until) return true;
    // Checks running side by side must not add up to more failures than the limit.
    return entry.checking > 0 && current_failures(entry, now) + entry.checking >= free_failures;
}

void LoginThrottle::finish(const std::string& address, const std::string& pair, Outcome outcome) {
    const Clock::time_point now = clock_();
    std::lock_guard lock(mutex_);
    for (const std::string* key : {&address, &pair}) {
        const auto found = entries_.find(*key);
        // The entry may be gone, or be a newer one with fewer checks, when a success beside this
        // attempt removed the pair; the test keeps the count from going below zero.
        if (found != entries_.end() && found->second.checking > 0) --found->second.checking;
    }
    switch (outcome) {
        case Outcome::kFailed:
            fail(address, kFreeAddressFailures, now);
            fail(pair, kFreeFailures, now);
            break;
        case Outcome::kSucceeded:
            // A pair forgotten meanwhile (by a success beside it) stays so.
            if (const auto found = entries_.find(pair); found != entries_.end()) forget(found);
            forget_if_empty(address);
            break;
        case Outcome::kNone:
            forget_if_empty(address);
            forget_if_empty(pair);
            break;
    }
    drop_stale(now);
}

void LoginThrottle::fail(const std::string& key, int free_failures, Clock::time_point now) {
    // Creates the entry again if a success beside this attempt dropped it, so the failure still
    // counts.
    Entry& entry = touch(key, now);
    entry.failures = current_failures(entry, now) + 1;
    entry.last_failure = now;
    if (entry.failures >= free_failures) {
        // 1 s after the failure that reached the limit, doubling with each one after it.
        const int doublings = std::min(entry.failures - free_failures, 16);
        entry.wait_until =
            now + std::min<Clock::duration>(kFirstWait * (1 << doublings), kLongestWait);
    }
}

int LoginThrottle::current_failures(const Entry& entry, Clock::time_point now) {
    // The gap runs from the latest failure, not the first, so a streak lasts as long as its
    // failures come less than kStreakGap apart.
    if (entry.failures > 0 && now - entry.last_failure >= kStreakGap) return 0;
    return entry.failures;
}

LoginThrottle::Entry& LoginThrottle::find_or_add(const std::string& key, Clock::time_point now) {
    auto [found, created] = entries_.try_emplace(key);
    if (created) {
        // Only a new entry gets a place and a time here; finding an existing one does not make it
        // younger, so admitted attempts alone do not prolong its life.
        touched_.push_back(key);
        found->second.age = std::prev(touched_.end());
        found->second.touched = now;
    }
    return found->second;
}

LoginThrottle::Entry& LoginThrottle::touch(const std::string& key, Clock::time_point now) {
    Entry& entry = find_or_add(key, now);
    // Splicing moves the list node without invalidating entry.age, and keeps the list in the order
    // that drop_stale depends on.
    touched_.splice(touched_.end(), touched_, entry.age);
    entry.touched = now;
    return entry;
}

void LoginThrottle::forget_if_empty(const std::string& key) {
    const auto found = entries_.find(key);
    if (found != entries_.end() && found->second.failures == 0 && found->second.checking == 0) {
        forget(found);
    }
}

void LoginThrottle::forget(Entries::iterator entry) {
    // The list node goes first, since the iterator to it is stored in the map entry erased next.
    touched_.erase(entry->second.age);
    entries_.erase(entry);
}

void LoginThrottle::drop_stale(Clock::time_point now) {
    while (!touched_.empty()) {
        const auto oldest = entries_.find(touched_.front());
        // The front is the entry touched longest ago, so the first fresh one ends the search. The
        // iterator is used without a test, which holds because each listed key has a map entry.
        if (now - oldest->second.touched < kStreakGap) return;
        if (oldest->second.checking > 0) {
            // Kept for its checks only: once they end without a failure it is dropped.
            oldest->second.failures = 0;
            // Moves the entry to the back with a fresh time, so the loop gets past it and comes to
            // an end.
            touch(oldest->first, now);
        } else {
            forget(oldest);
        }
    }
}

}  // namespace tavolin
