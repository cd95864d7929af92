#pragma once
// The signed, time-stamped session cookie value. The client can read it but not change it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/text/json.h"

namespace tavolin {

class SessionSigner {
  public:
    using Clock = std::chrono::system_clock;

    // `key`: the installation's session-signing key (any bytes, non-empty). Usable from
    // several threads at once.
    explicit SessionSigner(std::string key);

    // The cookie value for the session object `data`, stamped with `now`:
    // base64url(payload) "." base64url(timestamp) "." base64url(HMAC-SHA256).
    std::string sign(const Json& data, Clock::time_point now) const;

    // The session object when the signature verifies (constant-time compare), the payload is
    // a JSON object and the stamp is no older than `max_age`; otherwise nothing.
    std::optional<Json> verify(std::string_view cookie, Clock::time_point now,
                               std::chrono::seconds max_age) const;

    // The second in which `cookie` was signed, read without checking the signature; nothing
    // when it carries no readable stamp.
    static std::optional<std::int64_t> stamp_of(std::string_view cookie);

  private:
    struct KeyedMac;
    // The HMAC-SHA256 of `message` under the key.
    std::string mac(std::string_view message) const;

    // Set up once: fetching the algorithm and keying it cost more than hashing a cookie.
    std::shared_ptr<const KeyedMac> keyed_;
};

}  // namespace tavolin
