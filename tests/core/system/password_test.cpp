/*
 * Checks password hashing and the random strings used beside it. Generated hashes have the form
 * method$salt$digest and are taken apart by position, while checking is tried on fixed strings
 * with low iteration counts to stay quick. Three outcomes are kept apart: a match, a mismatch that
 * returns false, and a malformed method or count that throws.
 */
#include "core/system/password.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

namespace tavolin {
namespace {

// Uses plain ASCII ranges because std::isalnum depends on the locale and is undefined for negative
// char values. Empty text passes, so callers check the length separately.
bool is_alphanumeric(const std::string& text) {
    for (const char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!ok) return false;
    }
    return true;
}

// The only test that pays for full-strength hashes (two generated, one checked).
TEST(PasswordHash, GeneratedHashHasFormatFreshSaltAndVerifies) {
    const std::string first = generate_password_hash("s3nha forte");
    const std::string second = generate_password_hash("s3nha forte");

    for (const std::string& hash : {first, second}) {
        // The layout is 22 characters of method and count with their '$', 16 of salt, one '$' and
        // 64 hex digits for the 32 bytes of SHA-256. So the second '$' is at 22 + 16 = 38 and the
        // digest starts at 39. Prefix and size are asserted first, because the lines below index
        // into the string.
        ASSERT_EQ(hash.substr(0, 22), "pbkdf2:sha256:1000000$");
        ASSERT_EQ(hash.size(), 22u + 16u + 1u + 64u) << hash;
        EXPECT_TRUE(is_alphanumeric(hash.substr(22, 16))) << hash;
        EXPECT_EQ(hash[38], '$');
        EXPECT_EQ(hash.substr(39).find_first_not_of("0123456789abcdef"), std::string::npos) << hash;
    }
    // The same password was hashed twice, so the difference can come from the salt alone.
    EXPECT_NE(first.substr(22, 16), second.substr(22, 16));
    EXPECT_NE(first, second);
    EXPECT_TRUE(check_password_hash(first, "s3nha forte"));
}

// Digests computed with Python's hashlib.pbkdf2_hmac, not with this code.
TEST(PasswordHash, ChecksHashesMadeElsewhere) {
    struct Case {
        std::string stored;
        std::string password;
    };
    const Case cases[] = {
        {"pbkdf2:sha256:1000$abcdefghijklmnop$"
         "c6a5a2d018318b69cd438412fd505718c5c15ef312286b2f0d5082de96968666",
         "secret"},
        {"pbkdf2:sha512:1000$abcdefghijklmnop$"
         "e56720e38b3e180e84b0ec8c4864c587f36bdec525d255bce0a08cf30fd4237cd6be494c1b95d4bfcf7db97a"
         "7371b553a764a065bb6af5aa9a6ceed429013f0a",
         "secret"},
        {"pbkdf2:sha1:1000$abcdefghijklmnop$d21799432cbd2ecfc4de9a7db33fd8691909eb28", "secret"},
        // UTF-8 bytes of the password are hashed.
        {"pbkdf2:sha256:2$Zx9Qw2Er7Ty1Ui3O$"
         "38ef1e20746e479b90c9f66f4394a495064d8e9ee160ce78c0328c24f4169331",
         "sénha çã"},
        // Without a count the method means 600000 iterations.
        {"pbkdf2:sha256$abcdefghijklmnop$"
         "6284fd641e16cfc3f02d5596ac0a5b556ac389cc2b90e1b4ab37198c437d7af3",
         "secret"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(check_password_hash(c.stored, c.password)) << c.stored;
        // One extra character must break the match; otherwise a checker that accepts everything
        // would pass.
        EXPECT_FALSE(check_password_hash(c.stored, c.password + "x")) << c.stored;
    }
}

TEST(PasswordHash, MismatchesOnAlteredStoredParts) {
    // The right digest for "secret" with salt abcdefghijklmnop and 1000 iterations, as in the
    // first row of the test above. Each case below changes one part, so a match would mean that
    // this part is ignored.
    const std::string good = "c6a5a2d018318b69cd438412fd505718c5c15ef312286b2f0d5082de96968666";
    const std::string cases[] = {
        "pbkdf2:sha256:1000$abcdefghijklmnoq$" + good,            // other salt
        "pbkdf2:sha256:1001$abcdefghijklmnop$" + good,            // other count
        "pbkdf2:sha256:1000$abcdefghijklmnop$" + good.substr(1),  // short digest
        "pbkdf2:sha256:1000$abcdefghijklmnop$" + good + "0",      // long digest
        "pbkdf2:sha256:1000$abcdefghijklmnop$",                   // no digest
        // Hex is compared as text: upper case is not the stored form.
        "pbkdf2:sha256:1000$abcdefghijklmnop$"
        "C6A5A2D018318B69CD438412FD505718C5C15EF312286B2F0D5082DE96968666",
    };
    for (const std::string& stored : cases) {
        EXPECT_FALSE(check_password_hash(stored, "secret")) << stored;
    }
}

TEST(PasswordHash, StringsWithoutTwoSeparatorsAreMismatches) {
    // Fewer than two '$' is a mismatch whatever the method says: "md5" returns false here, while
    // "md5$a$b" throws in the next test.
    for (const std::string stored : {"", "abc", "pbkdf2:sha256:1000$salt", "$", "md5"}) {
        EXPECT_FALSE(check_password_hash(stored, "secret")) << stored;
    }
}

TEST(PasswordHash, UnknownMethodOrBadCountThrows) {
    // All of these have both separators, so the method is examined. "$$" has an empty one. A count
    // may be left out, as in pbkdf2:sha256$, but once its colon is there it must be a whole
    // positive number: empty, "10x", 0 and -5 are refused. 99999999999 doesn't fit in 32 bits.
    for (const std::string stored :
         {"md5$a$b", "pbkdf2:sha256:x$a$b", "pbkdf2:sha256:0$a$b", "pbkdf2:sha256:-5$a$b",
          "pbkdf2:sha256:$a$b", "pbkdf2:sha256:10x$a$b", "pbkdf2:sha256:99999999999$a$b",
          "pbkdf2:md5:1000$a$b", "pbkdf2$a$b", "pbkdf2:$a$b", "scrypt:32768:8:1$a$b", "$$"}) {
        EXPECT_THROW(check_password_hash(stored, "secret"), std::invalid_argument) << stored;
    }
}

TEST(RandomToken, LengthAndAlphabet) {
    EXPECT_EQ(random_token(0), "");
    const std::string token = random_token(4000);
    ASSERT_EQ(token.size(), 4000u);
    EXPECT_TRUE(is_alphanumeric(token));
    // All 62 characters turn up in 4000 draws (missing one has odds below 1e-25).
    EXPECT_EQ(std::set<char>(token.begin(), token.end()).size(), 62u);
}

TEST(RandomBytes, LengthAndFreshness) {
    EXPECT_EQ(random_bytes(0).size(), 0u);
    const std::string a = random_bytes(32);
    ASSERT_EQ(a.size(), 32u);
    // Two fresh 32-byte strings are equal with odds of 1 in 2^256, so a failure here means
    // repeated output.
    EXPECT_NE(a, random_bytes(32));
}

}  // namespace
}  // namespace tavolin
