/*
 * Derives and checks PBKDF2 password hashes, and draws random bytes and tokens. A new hash carries
 * its digest name, iteration count and salt in its text, so a check repeats the derivation with
 * the parameters the stored text names and compares the hex. The salt comes from random_token,
 * which in turn filters the output of random_bytes.
 */
#include "core/system/password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <stdexcept>

namespace tavolin {
namespace {

constexpr std::string_view kAlphanumerics =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// Stands in for a count missing from a stored hash; changing it would make such hashes stop
// matching.
constexpr int kDefaultIterations = 600000;
// Can change without breaking stored hashes, since each new one records the count it was made
// with.
constexpr int kWrittenIterations = 1000000;
constexpr std::size_t kSaltLength = 16;

// OpenSSL takes these lengths as int, and a larger size would not survive the cast.
int checked_length(std::size_t size) {
    if (size > static_cast<std::size_t>(INT_MAX)) {
        throw std::invalid_argument("input too long for PBKDF2");
    }
    return static_cast<int>(size);
}

const EVP_MD* digest_named(std::string_view name) {
    if (name == "sha256") return EVP_sha256();
    if (name == "sha512") return EVP_sha512();
    if (name == "sha1") return EVP_sha1();
    return nullptr;
}

struct Method {
    const EVP_MD* digest;
    int iterations;
};

// Reads "pbkdf2:<digest>" or "pbkdf2:<digest>:<iterations>".
Method parse_method(std::string_view method) {
    constexpr std::string_view prefix = "pbkdf2:";
    if (!method.starts_with(prefix)) {
        throw std::invalid_argument("unsupported password hash method");
    }
    method.remove_prefix(prefix.size());
    const auto colon = method.find(':');
    // Without a second colon the substring runs to the end. "pbkdf2:sha512:1000" gives the digest
    // "sha512" and the count 1000.
    const EVP_MD* digest = digest_named(method.substr(0, colon));
    if (digest == nullptr) {
        throw std::invalid_argument("unsupported password hash digest");
    }
    if (colon == std::string_view::npos) return {digest, kDefaultIterations};

    const std::string_view count = method.substr(colon + 1);
    int iterations = 0;
    // Parsing stops at the first non-digit without an error, so the end pointer is checked too:
    // "1000x" is refused. A number too big for int sets the error.
    const auto [end, error] =
        std::from_chars(count.data(), count.data() + count.size(), iterations);
    // from_chars accepts a leading '-'; an iteration count is plain digits only.
    if (count.empty() || count.front() == '-' || error != std::errc{} ||
        end != count.data() + count.size() || iterations <= 0) {
        throw std::invalid_argument("unreadable PBKDF2 iteration count");
    }
    return {digest, iterations};
}

std::string hex_digest(std::string_view password, std::string_view salt, const Method& method) {
    // The derived key is as long as the digest's output: 32 bytes for SHA-256, hence 64 hex
    // characters.
    const int size = EVP_MD_get_size(method.digest);
    std::string raw(static_cast<std::size_t>(size), '\0');
    if (PKCS5_PBKDF2_HMAC(password.data(), checked_length(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()),
                          checked_length(salt.size()), method.iterations, method.digest, size,
                          reinterpret_cast<unsigned char*>(raw.data())) != 1) {
        throw std::runtime_error("PBKDF2 failed");
    }
    constexpr std::string_view digits = "0123456789abcdef";
    std::string hex;
    hex.reserve(raw.size() * 2);
    for (const unsigned char byte : raw) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0f];
    }
    // Wipes the raw derived key before its memory is released; the hex copy is the result and
    // remains.
    OPENSSL_cleanse(raw.data(), raw.size());
    return hex;
}

}  // namespace

std::string generate_password_hash(std::string_view password) {
    const std::string salt = random_token(kSaltLength);
    // Digest and count must agree with the text written below, or check_password_hash would derive
    // something else.
    const Method method{EVP_sha256(), kWrittenIterations};
    return "pbkdf2:sha256:" + std::to_string(kWrittenIterations) + "$" + salt + "$" +
           hex_digest(password, salt, method);
}

bool check_password_hash(std::string_view stored, std::string_view password) {
    const auto first = stored.find('$');
    if (first == std::string_view::npos) return false;
    const auto second = stored.find('$', first + 1);
    if (second == std::string_view::npos) return false;

    const Method method = parse_method(stored.substr(0, first));
    const std::string_view salt = stored.substr(first + 1, second - first - 1);
    const std::string_view expected = stored.substr(second + 1);
    const std::string actual = hex_digest(password, salt, method);
    // Compares text with lowercase hex, so a stored hash in uppercase does not match. The size
    // test keeps the comparison inside both buffers.
    return actual.size() == expected.size() &&
           CRYPTO_memcmp(actual.data(), expected.data(), actual.size()) == 0;
}

std::string random_token(std::size_t count) {
    // Bytes at or above the largest multiple of 62 are dropped so every character is
    // equally likely.
    constexpr unsigned limit = 256 - 256 % kAlphanumerics.size();
    std::string token;
    token.reserve(count);
    while (token.size() < count) {
        // Eight spare bytes usually make up for the dropped ones in one round; a 16-character salt
        // asks for 24. If too many are dropped, the loop draws again for what is missing.
        const std::string batch = random_bytes(count - token.size() + 8);
        for (const char c : batch) {
            const auto byte = static_cast<unsigned char>(c);
            // The limit is 248, four times 62: byte 247 maps to index 61, the last character, and
            // 248 is dropped.
            if (byte < limit && token.size() < count) {
                token += kAlphanumerics[byte % kAlphanumerics.size()];
            }
        }
    }
    return token;
}

std::string random_bytes(std::size_t count) {
    std::string bytes(count, '\0');
    // RAND_bytes takes an int length; large requests go in pieces.
    std::size_t done = 0;
    while (done < count) {
        const int piece = static_cast<int>(std::min<std::size_t>(count - done, INT_MAX));
        if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data() + done), piece) != 1) {
            throw std::runtime_error("the cryptographic random source failed");
        }
        done += static_cast<std::size_t>(piece);
    }
    return bytes;
}

}  // namespace tavolin
