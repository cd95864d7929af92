/*
 * Packs a JSON object and a time stamp into three dot-separated base64url parts, the last an HMAC
 * over the first two as text, and reads such a value back. The constructor keys one HMAC context,
 * which is never altered afterwards: each signature runs on a duplicate, so threads share a signer
 * without a lock. Verification compares the signature before it decodes or parses anything, and
 * judges the age last. Two thread-local slots hold the last cookie signed and the last one
 * checked, matched to their signer by key id.
 */
#include "core/sessions/session_cookie.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace tavolin {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// Clocks of the client machines on the clinic's network may run slightly ahead.
constexpr std::int64_t kAllowedFutureSeconds = 60;

std::string base64url_encode(std::string_view bytes) {
    std::string out;
    // Rounds 4n/3 up, the exact unpadded length: the 8-byte stamp takes 11 characters, a 32-byte
    // MAC 43.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group =
            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
            static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[group >> 18];
        out += kAlphabet[(group >> 12) & 63];
        out += kAlphabet[(group >> 6) & 63];
        out += kAlphabet[group & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One leftover byte gives two characters and two give three, with the unused low bits
        // zero: the single byte 0xff becomes "_w".
        std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]))
                              << 16;
        if (rest == 2)
            group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out += kAlphabet[group >> 18];
        out += kAlphabet[(group >> 12) & 63];
        if (rest == 2) out += kAlphabet[(group >> 6) & 63];
    }
    return out;
}

// Unpadded base64url only; any other character or an impossible length gives nothing.
std::optional<std::string> base64url_decode(std::string_view text) {
    // A lone last character would carry 6 bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const auto value = kAlphabet.find(c);
        if (value == std::string_view::npos) return std::nullopt;
        // Old bits are never cleared. At most 12 are live at once, and the mask below cuts off the
        // rest. Bits left at the end are dropped unchecked, so "AA" and "AB" both decode to one
        // zero byte.
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xff);
        }
    }
    return out;
}

struct MacDeleter {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MacContextDeleter {
    void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};
using MacContext = std::unique_ptr<EVP_MAC_CTX, MacContextDeleter>;

std::int64_t epoch_seconds(SessionSigner::Clock::time_point when) {
    return std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
}

// Always eight bytes, the size stamp_of insists on. A negative value travels as its two's
// complement and comes back unchanged through from_big_endian.
std::string big_endian(std::int64_t value) {
    std::string bytes(8, '\0');
    auto bits = static_cast<std::uint64_t>(value);
    for (int i = 7; i >= 0; --i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<char>(bits & 0xff);
        bits >>= 8;
    }
    return bytes;
}

std::int64_t from_big_endian(std::string_view bytes) {
    std::uint64_t bits = 0;
    // Without the unsigned cast, a byte of 0x80 or more would be sign-extended where char is
    // signed and overwrite the higher bits.
    for (const char c : bytes) bits = (bits << 8) | static_cast<unsigned char>(c);
    return static_cast<std::int64_t>(bits);
}

// Both limits are inclusive. With now = 1000 and max_age = 300, stamps from 700 to 1060 pass,
// while 699 and 1061 fail.
bool within_age(std::int64_t stamp, std::int64_t now, std::chrono::seconds max_age) {
    // Differences taken in unsigned arithmetic cannot overflow for any pair of stamps.
    if (stamp > now) {
        return static_cast<std::uint64_t>(stamp) - static_cast<std::uint64_t>(now) <=
               static_cast<std::uint64_t>(kAllowedFutureSeconds);
    }
    // Cast to unsigned, a negative age would become a huge limit that accepts old stamps.
    if (max_age.count() < 0) return false;
    return static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(stamp) <=
           static_cast<std::uint64_t>(max_age.count());
}

}  // namespace

// An HMAC-SHA256 context keyed once; each signature works on a copy of it.
struct SessionSigner::KeyedMac {
    std::unique_ptr<EVP_MAC, MacDeleter> mac;
    MacContext keyed;
    std::uint64_t id;  // of this key among all keys of the process
};

namespace {

// Incremented before use, so ids start at 1 and the 0 in a fresh thread-local slot matches no
// signer.
std::atomic<std::uint64_t> key_count{0};

// The last cookie whose signature a thread checked: a connection, served by one thread,
// brings the same cookie with every request.
struct CheckedCookie {
    std::uint64_t key_id = 0;
    std::string cookie;
    std::int64_t stamp = 0;
    Json data;
};
thread_local CheckedCookie last_checked;

// The last cookie a thread signed, and what it signed.
struct SignedCookie {
    std::uint64_t key_id = 0;
    std::string signed_part;
    std::string cookie;
};
thread_local SignedCookie last_signed;

}  // namespace

SessionSigner::SessionSigner(std::string key) {
    if (key.empty()) throw std::invalid_argument("the session-signing key is empty");
    auto keyed = std::make_shared<KeyedMac>();
    keyed->mac.reset(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!keyed->mac) throw std::runtime_error("HMAC is not available");
    keyed->keyed.reset(EVP_MAC_CTX_new(keyed->mac.get()));
    if (!keyed->keyed) throw std::runtime_error("HMAC context allocation failed");
    // A writable array, because the OpenSSL parameter constructor takes a non-const char pointer;
    // the length 0 passed with it means "up to the terminator".
    char digest_name[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_MAC_init(keyed->keyed.get(), reinterpret_cast<const unsigned char*>(key.data()),
                     key.size(), params) != 1) {
        throw std::runtime_error("HMAC-SHA256 failed");
    }
    // Set only after every step that can throw. Copies of the signer share this object, and with
    // it the id and the cached cookies.
    keyed->id = ++key_count;
    keyed_ = std::move(keyed);
}

std::string SessionSigner::mac(std::string_view message) const {
    // Update and final change a context, so they run on a duplicate and the keyed one stays ready
    // for the next message. A failed duplication is caught by the first test below.
    const MacContext context(EVP_MAC_CTX_dup(keyed_->keyed.get()));
    std::array<unsigned char, 32> out{};
    std::size_t length = 0;
    if (!context ||
        EVP_MAC_update(context.get(), reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1 ||
        EVP_MAC_final(context.get(), out.data(), &length, out.size()) != 1 ||
        length != out.size()) {
        throw std::runtime_error("HMAC-SHA256 failed");
    }
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

std::string SessionSigner::sign(const Json& data, Clock::time_point now) const {
    std::string signed_part =
        base64url_encode(data.dump()) + "." + base64url_encode(big_endian(epoch_seconds(now)));
    // Every answer renews the cookie: within a second a connection's answers sign the same.
    if (last_signed.key_id != keyed_->id || last_signed.signed_part != signed_part) {
        last_signed.key_id = keyed_->id;
        last_signed.cookie = signed_part + "." + base64url_encode(mac(signed_part));
        // Moved last, since building the cookie above still reads it.
        last_signed.signed_part = std::move(signed_part);
    }
    return last_signed.cookie;
}

std::optional<std::int64_t> SessionSigner::stamp_of(std::string_view cookie) {
    const auto first = cookie.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    // The second dot is required even though the signature after it is not looked at: "a.b" gives
    // nothing.
    const auto second = cookie.find('.', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const auto stamp = base64url_decode(cookie.substr(first + 1, second - first - 1));
    if (!stamp || stamp->size() != 8) return std::nullopt;
    return from_big_endian(*stamp);
}

std::optional<Json> SessionSigner::verify(std::string_view cookie, Clock::time_point now,
                                          std::chrono::seconds max_age) const {
    // The whole text is compared, signature included, so a hit repeats a cookie already verified
    // under this key. Only its age can have changed, and that is tested again.
    if (last_checked.key_id == keyed_->id && last_checked.cookie == cookie) {
        if (!within_age(last_checked.stamp, epoch_seconds(now), max_age)) return std::nullopt;
        return last_checked.data;
    }
    const auto first = cookie.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = cookie.find('.', first + 1);
    if (second == std::string_view::npos) return std::nullopt;

    const std::string_view signed_part = cookie.substr(0, second);
    // Further dots end up in here and fail the comparison, because the alphabet has no dot.
    const std::string_view signature = cookie.substr(second + 1);
    // Comparing the encoded texts also refuses other spellings of the same signature bytes.
    const std::string expected = base64url_encode(mac(signed_part));
    // The length goes first: CRYPTO_memcmp reads expected.size() bytes from both sides and would
    // run past a shorter signature.
    if (signature.size() != expected.size() ||
        CRYPTO_memcmp(signature.data(), expected.data(), expected.size()) != 0) {
        return std::nullopt;
    }

    const auto stamp = stamp_of(cookie);
    if (!stamp) return std::nullopt;
    const auto payload = base64url_decode(cookie.substr(0, first));
    if (!payload) return std::nullopt;
    // With exceptions off, unparsable text yields a value that is not an object, so the next test
    // refuses it along with arrays and numbers.
    Json data = Json::parse(*payload, nullptr, /*allow_exceptions=*/false);
    if (!data.is_object()) return std::nullopt;
    // Stored before the age test, so an expired cookie sent again is refused without another HMAC,
    // and one stamped too far ahead can pass later from the slot.
    last_checked = CheckedCookie{keyed_->id, std::string(cookie), *stamp, data};
    if (!within_age(*stamp, epoch_seconds(now), max_age)) return std::nullopt;
    return data;
}

}  // namespace tavolin
