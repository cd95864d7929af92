#pragma once
// Sets the process's time zone (TZ) for the lifetime of the object and restores the previous
// one afterwards. No request may be in flight while it changes.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace tavolin::testing {

class FixedTimeZone {
  public:
    explicit FixedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~FixedTimeZone() {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    FixedTimeZone(const FixedTimeZone&) = delete;
    FixedTimeZone& operator=(const FixedTimeZone&) = delete;

  private:
    std::optional<std::string> saved_;
};

}  // namespace tavolin::testing
