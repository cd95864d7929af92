/*
 * Pins down how SessionSigner turns a JSON object and a time into cookie text, and what it accepts
 * back. sign writes payload, stamp and signature joined by dots; verify takes that text with the
 * current time and a maximum age and returns the object, or nullopt on refusal. The tests share
 * one key, one signing time and one precomputed cookie, so a format change shows even where sign
 * and verify agree with each other.
 */
#include "core/sessions/session_cookie.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace tavolin {
namespace {

using namespace std::chrono_literals;
using Clock = SessionSigner::Clock;

const Clock::time_point kSigned{std::chrono::seconds(1700000000)};
constexpr std::chrono::seconds kYear = 365 * 24h;

// Cookies below were computed with Python (hmac, hashlib, base64, struct) for this key.
const std::string kKey = "unit-test-signing-key";
const std::string kUserCookie =
    "eyJfdXNlcl9pZCI6IjciLCJfZnJlc2giOnRydWV9.AAAAAGVT8QA."
    "a6ceEcJQuNXm9XGafaP7-0YVl1NAJF1KxcaX83UCyCM";

// Key order matters because the dumped text goes into the payload: _user_id must stay ahead of
// _fresh to reproduce kUserCookie.
Json user_session() { return Json{{"_user_id", "7"}, {"_fresh", true}}; }

TEST(SessionSigner, SignsInTheCookieFormat) {
    const SessionSigner signer(kKey);
    EXPECT_EQ(signer.sign(user_session(), kSigned), kUserCookie);
}

TEST(SessionSigner, RoundTripKeepsTheObject) {
    const SessionSigner signer(kKey);
    const Json data = {
        {"nome", "José"}, {"n", 3}, {"lista", {1, "dois"}}, {"vazio", Json::object()}};
    const auto back = signer.verify(signer.sign(data, kSigned), kSigned + 5s, kYear);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->dump(), data.dump());
    // An empty session object is still a session.
    EXPECT_EQ(signer.verify(signer.sign(Json::object(), kSigned), kSigned, kYear), Json::object());
}

TEST(SessionSigner, AcceptsCookieMadeElsewhere) {
    const auto back = SessionSigner(kKey).verify(kUserCookie, kSigned, kYear);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->dump(), R"({"_user_id":"7","_fresh":true})");
}

TEST(SessionSigner, StampIsTheSecondOfSigning) {
    // stamp_of needs no signer and thus no key, so a stamp it returns says nothing about the
    // signature.
    EXPECT_EQ(SessionSigner::stamp_of(kUserCookie), 1700000000);
    const SessionSigner signer(kKey);
    EXPECT_EQ(SessionSigner::stamp_of(signer.sign(Json::object(), kSigned + 61s)), 1700000061);
    for (const std::string bad :
         {"", "abc", "a.b", "a.AAAAAGVT8Q.c", "a.AAAAAGVT8QAA.c", "a.!.c"}) {
        EXPECT_FALSE(SessionSigner::stamp_of(bad)) << bad;
    }
}

// A thread remembers the last cookie it checked and signed; the key, the data, the second
// and the age still count.
TEST(SessionSigner, ACookieCheckedOrSignedBeforeCountsOnlyForItsKeyDataAndSecond) {
    const SessionSigner signer(kKey);
    ASSERT_TRUE(signer.verify(kUserCookie, kSigned, kYear));
    // The same cookie has just passed, so a remembered result that ignored the key would let it
    // through here.
    EXPECT_FALSE(SessionSigner("unit-test-signing-kez").verify(kUserCookie, kSigned, kYear));
    ASSERT_TRUE(signer.verify(kUserCookie, kSigned + 1s, kYear));
    // The age is judged anew for a cookie already accepted: one second past the year fails.
    EXPECT_FALSE(signer.verify(kUserCookie, kSigned + kYear + 1s, kYear));
    EXPECT_TRUE(SessionSigner(kKey).verify(kUserCookie, kSigned + kYear, kYear));
    std::string forged = kUserCookie;
    // M and N differ in the lowest bit alone, which base64 leaves unused in the last of 43
    // characters for 32 bytes. The signature is refused for its spelling, even where the decoded
    // bytes would match.
    forged.back() = forged.back() == 'M' ? 'N' : 'M';
    EXPECT_FALSE(signer.verify(forged, kSigned, kYear));

    EXPECT_EQ(signer.sign(user_session(), kSigned), kUserCookie);
    EXPECT_NE(SessionSigner("unit-test-signing-kez").sign(user_session(), kSigned), kUserCookie);
    EXPECT_NE(signer.sign(user_session(), kSigned + 1s), kUserCookie);
    EXPECT_NE(signer.sign(Json{{"_user_id", "8"}, {"_fresh", true}}, kSigned), kUserCookie);
    EXPECT_EQ(signer.sign(user_session(), kSigned + 900ms), kUserCookie);
}

TEST(SessionSigner, RefusesTamperingAndOtherKeys) {
    const SessionSigner signer(kKey);
    const std::string other = signer.sign(Json{{"_user_id", "1"}}, kSigned - 10s);
    // The base64url alphabet has no dot, so the first and last dot bound the stamp.
    const auto dot1 = kUserCookie.find('.');
    const auto dot2 = kUserCookie.rfind('.');
    const std::string payload = kUserCookie.substr(0, dot1);
    const std::string stamp = kUserCookie.substr(dot1 + 1, dot2 - dot1 - 1);
    const std::string signature = kUserCookie.substr(dot2 + 1);

    std::string flipped_payload = kUserCookie;
    // Flipping the lowest bit turns f into g, still a valid base64url character, so the signature
    // has to catch the change.
    flipped_payload[3] ^= 1;
    std::string flipped_stamp = kUserCookie;
    flipped_stamp[dot1 + 6] = 'W';
    // Same decoded bytes, other spelling: the signature covers the text.
    std::string respelled_stamp = kUserCookie;
    respelled_stamp[dot1 + 10] = 'B';
    std::string flipped_signature = kUserCookie;
    flipped_signature.back() = 'A';

    const std::string cases[] = {
        flipped_payload,
        flipped_stamp,
        respelled_stamp,
        flipped_signature,
        // Payload of one cookie with stamp and signature of another.
        other.substr(0, other.find('.')) + "." + stamp + "." + signature,
        payload + "." + stamp + "." + signature.substr(0, signature.size() - 1),
        kUserCookie + "A",
        kUserCookie + "=",
        kUserCookie + ".x",
    };
    for (const std::string& cookie : cases) {
        EXPECT_EQ(signer.verify(cookie, kSigned, kYear), std::nullopt) << cookie;
    }
    EXPECT_EQ(SessionSigner("unit-test-signing-kez").verify(kUserCookie, kSigned, kYear),
              std::nullopt);
}

TEST(SessionSigner, AgeLimits) {
    const SessionSigner signer(kKey);
    struct Case {
        Clock::time_point now;
        bool accepted;
    };
    // The age is cut to whole seconds and the limit is inclusive: a year plus 999 ms counts as a
    // year, a year plus 1 s is too old. A stamp 60 s ahead of now passes, 61 s does not.
    const Case cases[] = {
        {kSigned, true},
        {kSigned + kYear, true},
        {kSigned + kYear + 1s, false},
        {kSigned + kYear + 999ms, true},  // whole seconds only
        {kSigned - 60s, true},            // a client clock slightly behind
        {kSigned - 61s, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(signer.verify(kUserCookie, c.now, kYear).has_value(), c.accepted)
            << (c.now - kSigned).count();
    }
    EXPECT_TRUE(signer.verify(kUserCookie, kSigned + 30s, 30s).has_value());
    EXPECT_FALSE(signer.verify(kUserCookie, kSigned + 31s, 30s).has_value());
}

// Correctly signed (with Python) but the payload is not a JSON object.
TEST(SessionSigner, RefusesSignedPayloadThatIsNotAnObject) {
    const SessionSigner signer(kKey);
    const std::string cases[] = {
        "bm90IGpzb24.AAAAAGVT8QA.yEMD56BZyO03UD50MXF1H0owiO1E50K3KR4snrV95zc",  // not json
        "WzEsMl0.AAAAAGVT8QA.6MZaKx3YgQfDPMo_m44JODvHgE6pMaDLCQtfRxzfXIA",      // [1,2]
    };
    for (const std::string& cookie : cases) {
        EXPECT_EQ(signer.verify(cookie, kSigned, kYear), std::nullopt) << cookie;
    }
    // sign takes an array or a plain string without throwing; the rule that a session is an object
    // is enforced when verify reads it back.
    EXPECT_EQ(signer.verify(signer.sign(Json::array({1, 2}), kSigned), kSigned, kYear),
              std::nullopt);
    EXPECT_EQ(signer.verify(signer.sign("texto", kSigned), kSigned, kYear), std::nullopt);
}

TEST(SessionSigner, GarbageIsNoSessionAndNeverThrows) {
    const SessionSigner signer(kKey);
    // The explicit length 7 keeps the embedded null byte; without it the string would end after
    // its first dot. The 43 dashes match the length of a real signature.
    const std::string cases[] = {
        "",
        ".",
        "..",
        "...",
        "a.b.c",
        "a.b.c.d",
        "eyJ9.AAAAAGVT8QA",
        std::string("\xff\xfe.\0\x01.\x80", 7),
        std::string(10000, '.'),
        std::string(5000, 'A') + "." + std::string(5000, '_') + "." + std::string(43, '-'),
        "tavolin_session=" + kUserCookie,
    };
    for (const std::string& cookie : cases) {
        // Declared outside the macro so the value can be checked after the call.
        std::optional<Json> result;
        EXPECT_NO_THROW(result = signer.verify(cookie, kSigned, kYear)) << cookie;
        EXPECT_EQ(result, std::nullopt) << cookie;
    }
}

TEST(SessionSigner, RefusesEmptyKey) { EXPECT_THROW(SessionSigner(""), std::invalid_argument); }

}  // namespace
}  // namespace tavolin
