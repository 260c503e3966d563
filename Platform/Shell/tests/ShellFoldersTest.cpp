/*
 * Checks which folder each CSIDL gives, first with plain defaults, then with XDG variables and a
 * user-dirs.dirs file, and last for another user. The fixture supplies a temporary HOME without
 * XDG settings, and each test adds its own on top. A token or an impersonated thread switches the
 * answer to that user's home, where this process's environment no longer counts; that part needs
 * root.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "Platform/Shell/Session.h"
#include "Platform/Shell/ShellFolders.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"
#include "ShellFixture.h"
#include "testsupport/Privileged.h"

namespace {
// Turns a failure into a text that no folder path equals, so one comparison covers both the result
// code and the path.
std::u16string Folder(int csidl, HANDLE token = nullptr) {
  WCHAR path[MAX_PATH] = {u'x', 0};
  HRESULT hr = SHGetFolderPathW(nullptr, csidl, token, SHGFP_TYPE_CURRENT, path);
  return SUCCEEDED(hr) ? std::u16string(path) : u"<failed>";
}
}  // namespace

using SpecialFolders = ShellFixture;

TEST_F(SpecialFolders, FollowTheXdgFoldersOfTheProcessUser) {
  // In Windows form, as the expected paths are; the fixture has made this folder the HOME.
  std::u16string home = Platform::FromNativePath(root_ + "/home");
  struct Case {
    int csidl;
    std::u16string expected;
  };
  // With no XDG variable set, these are the fallbacks below HOME and the fixed system folders.
  const Case defaults[] = {
      {CSIDL_LOCAL_APPDATA, home + u"\\.local\\share"}, {CSIDL_APPDATA, home + u"\\.config"},
      {CSIDL_PROFILE, home},                            {CSIDL_DESKTOPDIRECTORY, home + u"\\Desktop"},
      {CSIDL_PERSONAL, home + u"\\Documents"},          {CSIDL_PROGRAM_FILES, u"C:\\opt"},
      {CSIDL_WINDOWS, u"C:\\usr"},                      {CSIDL_SYSTEM, u"C:\\usr\\bin"},
  };
  for (const Case& c : defaults) EXPECT_EQ(Folder(c.csidl), c.expected) << std::hex << c.csidl;

  ::setenv("XDG_DATA_HOME", (root_ + "/data/").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root_ + "/conf").c_str(), 1);
  WriteFile("conf/user-dirs.dirs", "");
  std::filesystem::create_directories(root_ + "/conf");
  WriteFile("conf/user-dirs.dirs",
            "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
            "XDG_DOCUMENTS_DIR=\"/srv/docs\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n");
  // The slash at the end of the data path is dropped, $HOME in the file is expanded and an
  // absolute entry is taken as it stands. The file is looked for in the folder that
  // XDG_CONFIG_HOME names.
  const Case configured[] = {
      {CSIDL_LOCAL_APPDATA, Platform::FromNativePath(root_ + "/data")},
      {CSIDL_APPDATA, Platform::FromNativePath(root_ + "/conf")},
      {CSIDL_DESKTOPDIRECTORY, home + u"\\Bureau"},
      {CSIDL_PERSONAL, u"C:\\srv\\docs"},
  };
  for (const Case& c : configured) EXPECT_EQ(Folder(c.csidl), c.expected) << std::hex << c.csidl;

  // A relative XDG value is ignored, as the XDG rules say.
  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  EXPECT_EQ(Folder(CSIDL_LOCAL_APPDATA), home + u"\\.local\\share");
  ::setenv("XDG_DOCUMENTS_DIR", (root_ + "/envdocs").c_str(), 1);
  // The variable wins over the file, which still names /srv/docs.
  EXPECT_EQ(Folder(CSIDL_PERSONAL), Platform::FromNativePath(root_ + "/envdocs"));
}

TEST_F(SpecialFolders, SpecialFolderPathReportsFailures) {
  WCHAR path[MAX_PATH];
  EXPECT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_LOCAL_APPDATA, FALSE));
  EXPECT_EQ(std::u16string(path), Platform::FromNativePath(root_ + "/home/.local/share"));

  // A leftover character shows that a failing call empties the buffer.
  path[0] = u'x';
  // This folder has no counterpart here, so the id is refused as a bad parameter.
  EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_COMMON_DESKTOPDIRECTORY, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(path[0], 0);

  ::setenv("XDG_DATA_HOME", ("/" + std::string(300, 'a')).c_str(), 1);
  // A slash and 300 letters do not fit into MAX_PATH, which is 260; the call fails instead of
  // cutting the path.
  EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_LOCAL_APPDATA, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

TEST_F(SpecialFolders, AnswerForTheImpersonatedUser) {
  if (::geteuid() != 0) KD_SKIP_UNPRIVILEGED("only root can take another user's token");
  AddSession("7", "active", 65534, "nobody");
  HANDLE token = nullptr;
  ASSERT_TRUE(WTSQueryUserToken(7, &token));
  // Taken from the token's account, not from HOME, which still names the fixture's folder.
  std::u16string nobodyHome = Platform::FromNativePath(Platform::GetTokenUser(token)->home);
  // The environment belongs to the process's own user, not to the other one.
  ::setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
  // Without the token the answer would be the data folder just set.
  EXPECT_EQ(Folder(CSIDL_LOCAL_APPDATA, token), nobodyHome + u"\\.local\\share");

  // Impersonation changes the effective user of its thread, so a separate one keeps the test's own
  // thread as root.
  std::thread([&] {
    ASSERT_TRUE(ImpersonateLoggedOnUser(token));
    EXPECT_EQ(::geteuid(), 65534u);
    // No token is passed: the folder follows the impersonated user by itself.
    EXPECT_EQ(Folder(CSIDL_LOCAL_APPDATA), nobodyHome + u"\\.local\\share");
    EXPECT_TRUE(RevertToSelf());
    EXPECT_EQ(::geteuid(), 0u);
    // After the revert the variable set above counts again.
    EXPECT_EQ(Folder(CSIDL_LOCAL_APPDATA), Platform::FromNativePath(root_ + "/data"));
  }).join();
  EXPECT_EQ(::geteuid(), 0u);
  EXPECT_TRUE(CloseHandle(token));
  // A closed token makes the call fail and does not fall back to the process's user.
  EXPECT_EQ(Folder(CSIDL_LOCAL_APPDATA, token), u"<failed>");
}
