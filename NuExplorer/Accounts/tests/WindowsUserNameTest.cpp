/*
 * Checks that the user name is taken from the system once, stored in the user's registry and read
 * from there afterwards, and how GetUserNameA reports a buffer that is too small.
 */
#include "NuExplorer/Accounts/WindowsUserName.h"

#include <gtest/gtest.h>

#include "NuCommon/ProductRegistryKey.h"
#include "OrbCommon/Registry.h"
#include "Platform/Win32/UserName.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"

namespace {

CString Stored() { return OrbCommon::RegQueryString(HKEY_CURRENT_USER, kProductRegistryKey, u"username", u"<none>"); }

TEST(WindowsUserName, TheFirstStartStoresTheNameAndLaterStartsReadIt) {
  testsupport::TempDir config("kd-username");
  // A fresh configuration folder for the user, so the test starts without a stored name whatever
  // ran before.
  testsupport::ScopedEnv env("XDG_CONFIG_HOME", config.Path().c_str());
  char system[257] = {};
  DWORD size = sizeof system;
  ASSERT_TRUE(GetUserNameA(system, &size));

  EXPECT_EQ(Stored(), u"<none>");
  EXPECT_EQ(GetWindowsUserName(), system);
  EXPECT_EQ(CStringA(Stored()), system);

  // A name stored by an earlier start wins over the system's.
  ASSERT_TRUE(OrbCommon::RegWriteString(HKEY_CURRENT_USER, kProductRegistryKey, u"username", u"ann"));
  EXPECT_EQ(GetWindowsUserName(), "ann");

  // An emptied value is filled again.
  ASSERT_TRUE(OrbCommon::RegWriteString(HKEY_CURRENT_USER, kProductRegistryKey, u"username", u""));
  EXPECT_EQ(GetWindowsUserName(), system);
  EXPECT_EQ(CStringA(Stored()), system);
}

// One byte has room for the terminator alone, so the call must fail and raise size to what it
// needs.
TEST(WindowsUserName, ASmallBufferAsksForTheNeededSize) {
  char tiny[1] = {};
  DWORD size = sizeof tiny;
  EXPECT_FALSE(GetUserNameA(tiny, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_GT(size, 1u);
}

}  // namespace
