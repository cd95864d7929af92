#pragma once
// Salted PBKDF2 password hashes in the text form "pbkdf2:sha256:<iterations>$<salt>$<hex>".

#include <string>
#include <string_view>

namespace tavolin {

// Hashes with method "pbkdf2:sha256" at 1,000,000 iterations and a 16-character salt drawn
// from ASCII letters and digits by a cryptographic random source. Costs about 0.4 s.
std::string generate_password_hash(std::string_view password);

// Checks `password` against a stored hash string in constant time. Method and iteration
// count are read from the stored string ("pbkdf2:sha256" or "pbkdf2:sha256:<n>"; a missing
// count means 600000). A string without two "$" separators (the empty one included) is a
// mismatch (false). A method other than pbkdf2 with sha256/sha512/sha1, or an unreadable
// iteration count, throws std::invalid_argument.
bool check_password_hash(std::string_view stored, std::string_view password);

// `count` characters drawn uniformly from ASCII letters and digits (cryptographic source).
std::string random_token(std::size_t count);

// `count` random bytes from the cryptographic source.
std::string random_bytes(std::size_t count);

}  // namespace tavolin
