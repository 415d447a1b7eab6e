// Password hashing with libsodium's Argon2id.
#include "platform/crypto.h"

#include <gtest/gtest.h>

namespace vextora {
namespace {

// The stored text carries its own salt and cost, so verify_password needs nothing but that text
// and the password.
TEST(PasswordHash, IsSaltedAndChecksOnlyTheSamePassword) {
    // The program's own cost; other tests lower it to keep their many accounts quick.
    crypto::set_password_hash_cost(crypto::interactive_password_cost());
    // The bytes \xC3\xA4 are one letter in UTF-8; the plain "a" tried in its place further down is
    // a near miss that has to fail.
    const std::string password = "correct horse battery st\xC3\xA4ple";
    const std::string first = crypto::hash_password(password);
    const std::string second = crypto::hash_password(password);
    EXPECT_NE(first, second);  // a new salt each time
    // The m is in KiB, so this is 64 MiB of memory, with two passes and one lane.
    EXPECT_TRUE(first.starts_with("$argon2id$v=19$m=65536,t=2,p=1$")) << first;
    EXPECT_EQ(first.find(password), std::string::npos);
    EXPECT_TRUE(crypto::verify_password(first, password));
    EXPECT_TRUE(crypto::verify_password(second, password));
    EXPECT_FALSE(crypto::verify_password(first, "correct horse battery staple"));
    EXPECT_FALSE(crypto::verify_password(first, ""));
    // An empty password can be hashed too and then matches, though it fails against another
    // password's hash.
    EXPECT_TRUE(crypto::verify_password(crypto::hash_password(""), ""));
}

TEST(PasswordHash, TellsHashesFromPlainValues) {
    static const struct {
        const char* name;
        const char* stored;
        bool is_hash;
    } kCases[] = {
        {"Argon2id", "$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHRzYWx0$ZGlnZXN0", true},
        {"Argon2i", "$argon2i$v=19$m=32768,t=4,p=1$c2FsdHNhbHRzYWx0$ZGlnZXN0", true},
        {"plain password", "hunter2", false},
        {"empty", "", false},
        {"prefix not at the start", " $argon2id$v=19", false},
    };
    for (const auto& c : kCases) EXPECT_EQ(crypto::is_password_hash(c.stored), c.is_hash) << c.name;
}

TEST(PasswordHash, AMalformedHashMatchesNoPassword) {
    // The last value equals the password tried and still fails: verify_password does not fall back
    // to comparing plain text.
    for (const std::string& stored :
         {std::string("$argon2id$garbage"), std::string("$argon2id$v=19$m=65536,t=2,p=1$"),
          std::string("$argon2id\0$v=19", 14), std::string("hunter2")}) {
        EXPECT_FALSE(crypto::verify_password(stored, "hunter2")) << stored;
    }
}

}  // namespace
}  // namespace vextora
