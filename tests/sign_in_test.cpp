// The sign-in throttle's schedule, on a clock the test moves.
#include "app/sign_in.h"

#include <gtest/gtest.h>

namespace vextora {
namespace {

using std::chrono::seconds;

TEST(SignInThrottle, WaitsDoubleAfterFiveFailuresUpToFiveMinutesAndEndAfterASuccess) {
    std::chrono::steady_clock::time_point now{};
    SignInThrottle throttle([&] { return now; });
    for (int failure = 1; failure <= 4; ++failure) EXPECT_EQ(throttle.record_failure("admin"), seconds(0));
    // From the fifth failure on: 1, 2, 4, 8 ... seconds, never more than five minutes.
    const long expected[] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 300, 300};
    for (const long wait : expected) {
        EXPECT_EQ(throttle.record_failure("admin"), seconds(wait));
        EXPECT_EQ(throttle.wait_for("admin"), seconds(wait));
        EXPECT_EQ(throttle.wait_for("Admin"), seconds(0));  // each name counts its own
        now += seconds(wait) - std::chrono::milliseconds(1);
        EXPECT_EQ(throttle.wait_for("admin"), seconds(1));  // rounded up
        now += std::chrono::milliseconds(1);
        EXPECT_EQ(throttle.wait_for("admin"), seconds(0));  // the wait always ends
    }
    throttle.record_success("admin");
    EXPECT_EQ(throttle.record_failure("admin"), seconds(0));
}

TEST(PasswordRules, TenCharactersCountedAsPeopleCountThem) {
    EXPECT_EQ(password_problem("123456789"), "A password needs at least 10 characters.");
    EXPECT_EQ(password_problem("1234567890"), "");
    EXPECT_EQ(password_problem("pässwörtçh"), "");  // ten characters in more than ten bytes
    EXPECT_EQ(password_problem("äöüäöüäöü"), "A password needs at least 10 characters.");
}

}  // namespace
}  // namespace vextora
