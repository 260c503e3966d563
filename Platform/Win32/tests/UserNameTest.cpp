/*
 * Checks GetUserNameA against the passwd entry of the real user id, then its size protocol with an
 * override of known length.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>

#include "Platform/Win32/Error.h"
#include "Platform/Win32/UserName.h"

namespace {

std::string RealUserName() {
  const passwd* pw = ::getpwuid(::getuid());
  return pw && pw->pw_name ? pw->pw_name : "";
}

TEST(GetUserNameA, AnswersThePasswdNameOfTheRealUserWithItsTerminator) {
  const std::string expected = RealUserName();
  ASSERT_FALSE(expected.empty());
  char buffer[257] = {};
  DWORD size = sizeof buffer;
  ASSERT_TRUE(GetUserNameA(buffer, &size));
  EXPECT_EQ(std::string(buffer), expected);
  // On success the size includes the terminator.
  EXPECT_EQ(size, expected.size() + 1);
}

TEST(GetUserNameA, AShortBufferAsksForTheNeededSize) {
  Platform::SetUserNameOverride("renamed-user");
  char buffer[16] = "untouched";
  // "renamed-user" has 12 characters and needs 13 with its terminator; the failed call reports 13
  // and leaves the buffer alone.
  DWORD size = 12;  // one short of name plus terminator
  EXPECT_FALSE(GetUserNameA(buffer, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(size, 13u);
  EXPECT_STREQ(buffer, "untouched");
  size = 13;
  EXPECT_TRUE(GetUserNameA(buffer, &size));
  EXPECT_STREQ(buffer, "renamed-user");
  // Dropping the override brings the real name back, here and for later tests.
  Platform::SetUserNameOverride(std::nullopt);
  size = sizeof buffer;
  char again[257] = {};
  size = sizeof again;
  ASSERT_TRUE(GetUserNameA(again, &size));
  EXPECT_EQ(std::string(again), RealUserName());
}

}  // namespace
