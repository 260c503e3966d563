/*
 * Tests the lookup of special folders and the impersonation of the logged-on user. A fixture
 * points the home variables and the session records at a temporary folder and puts a counting
 * query in front of the real one, so that caching can be observed. Session records written by a
 * test decide which user is found, and the captured log shows the path taken. The caches and the
 * query hook are process-wide, so they are reset around each test. Some checks depend on whether
 * the process runs as root.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "LegacyLogCapture.h"
#include "OrbCommon/Impersonation.h"
#include "OrbCommon/SystemFolders.h"
#include "Platform/Shell/Session.h"
#include "Platform/Shell/ShellFolders.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/Privileged.h"
#include "testsupport/TempDir.h"

using namespace OrbCommon;
using Line = LegacyLogCapture::Line;

namespace {

int g_queries = 0;
bool g_fail = false;
// Counts before it looks at g_fail, so simulated failures show up in g_queries as well.
BOOL CountingQuery(HWND owner, LPWSTR path, int csidl, BOOL create) {
  ++g_queries;
  if (g_fail) return FALSE;
  return SHGetSpecialFolderPathW(owner, path, csidl, create);
}

// A temporary home with XDG variables inside it and a folder of session
// records; the caches start empty.
class Folders : public ::testing::Test {
 protected:
  void SetUp() override {
    m_tempDir = std::make_unique<testsupport::TempDir>("kd-folders");
    // An empty path would put the folders below directly under the file system root, so set-up
    // stops here.
    ASSERT_FALSE(m_tempDir->Path().empty());
    root_ = m_tempDir->Path();
    std::filesystem::create_directories(root_ + "/sessions");
    ::setenv("HOME", (root_ + "/home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    ::unsetenv("XDG_DESKTOP_DIR");
    ::unsetenv("XDG_DOCUMENTS_DIR");
    ::unsetenv("XDG_CONFIG_HOME");
    Platform::SetSessionFolder(root_ + "/sessions");
    // Cached folders outlive a test, so they are dropped after the variables have changed;
    // otherwise the getters would answer with an earlier test's paths.
    Details::ResetSpecialFolderCaches();
    Details::SetSpecialFolderQuery(&CountingQuery);
    g_queries = 0;
    g_fail = false;
  }
  // Puts the default query back and empties the caches, so that later tests see neither the hook
  // nor paths into the removed folder. The error_code form of remove_all doesn't throw if the
  // removal fails.
  void TearDown() override {
    Details::SetSpecialFolderQuery(nullptr);
    Details::ResetSpecialFolderCaches();
    Platform::SetSessionFolder("");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // Writes one record of key=value lines. The file name is the session's id, so a record named 5
  // is logged as "SessionID: 5".
  void AddSession(const std::string& id, const std::string& state, unsigned uid, const std::string& user) const {
    std::ofstream(root_ + "/sessions/" + id) << "UID=" << uid << "\nUSER=" << user << "\nSTATE=" << state
                                             << "\nCLASS=user\nSEAT=seat0\n";
  }
  // Converts a path below the temporary root to the Windows form in which the getters answer.
  CString Native(const std::string& rel) const { return CString(Platform::FromNativePath(root_ + rel)); }

  std::unique_ptr<testsupport::TempDir> m_tempDir;
  std::string root_;
};

}  // namespace

TEST_F(Folders, CachedWithOneTrailingBackslash) {
  const CString data = Native("/data") + u"\\";
  EXPECT_EQ(GetLocalAppDataPath(u""), data);
  EXPECT_EQ(GetLocalAppDataPath(u"OrbCommon"), data + u"OrbCommon");
  // The argument is appended as it stands, so a leading backslash gives two in a row.
  EXPECT_EQ(GetLocalAppDataPath(u"\\x"), data + u"\\x");
  // Three calls with different arguments cost one query: the folder is cached, not the joined
  // result.
  EXPECT_EQ(g_queries, 1);
  ::setenv("XDG_DATA_HOME", (root_ + "/moved").c_str(), 1);
  EXPECT_EQ(GetLocalAppDataPath(u""), data);  // kept for the life of the process
  EXPECT_EQ(g_queries, 1);

  struct Case {
    CString (*getter)(CString);
    CString expected;
  };
  const Case cases[] = {
      {&GetUserProfilePath, Native("/home") + u"\\"},
      {&GetDesktopPath, Native("/home/Desktop") + u"\\"},
      {&GetDocumentsPath, Native("/home/Documents") + u"\\"},
      {&GetProgramFilesPath, u"C:\\opt\\"},
      {&GetWindowsPath, u"C:\\usr\\"},
      {&GetSystemPath, u"C:\\usr\\bin\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.getter(u""), c.expected);
  EXPECT_EQ(GetExplorerExePath(), CString(u"C:\\usr\\explorer.exe"));
  EXPECT_EQ(GetRobocopyExePath(), CString(u"C:\\usr\\bin\\Robocopy.exe"));
  EXPECT_EQ(GetDllhostExePath(), CString(u"C:\\usr\\bin\\dllhost.exe"));
}

TEST_F(Folders, FailedQueriesAreNotCached) {
  g_fail = true;
  EXPECT_EQ(GetLocalAppDataPath(u"sub"), CString(u"sub"));
  EXPECT_EQ(GetLocalAppDataPath(u""), CString());
  EXPECT_EQ(GetExplorerExePath(), CString(u"explorer.exe"));  // the bare name stays
  // One query for each of the three calls above, as a failure leaves nothing cached for the
  // folder.
  EXPECT_EQ(g_queries, 3);
  g_fail = false;
  // The folder is asked for again and now found, whereas the explorer path, once built from a
  // failed query, is kept.
  EXPECT_EQ(GetLocalAppDataPath(u""), Native("/data") + u"\\");
  EXPECT_EQ(GetExplorerExePath(), CString(u"explorer.exe"));
  // No folder is shared by all desktops here.
  EXPECT_EQ(GetCommonDesktopPath(u"a.lnk"), CString(u"a.lnk"));
}

TEST_F(Folders, ImpersonationNeedsAnActiveSession) {
  LegacyLogCapture log({u"OrbCommon", u"Error"});
  AddSession("2", "online", 65534, "nobody");  // disconnected: skipped
  // The first round has a disconnected session and the second has none, because the record is
  // deleted at the end of the loop body. Both must log the same three lines.
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(ImpersonateCurrentUser());
    auto lines = LegacyLogCapture::Take();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], (Line{u"OrbCommon", u"OrbCommon::ImpersonateCurrentUser Enter"}));
    EXPECT_EQ(lines[1], (Line{u"Error", u"There is no logged on user."}));
    EXPECT_TRUE(lines[2].message.starts_with(u"OrbCommon::ImpersonateCurrentUser Leave(")) << round;
    std::filesystem::remove(root_ + "/sessions/2");  // then no session at all
  }
}

TEST_F(Folders, OrdinaryProcessesCannotTakeTheUserToken) {
  AddSession("3", "active", 65534, "nobody");
  namespace fs = std::filesystem;
  // The child may give up root, and must then still be able to enter the temporary folder that
  // root created.
  fs::permissions(root_, fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec, fs::perm_options::add);
  // In a child process, as an ordinary user when the tests run as root.
  auto check = [&] {
    // The group has to change first, since after setuid the process no longer has the right to do
    // it. Each step has its own exit code, so a failure tells which one broke. _Exit skips
    // destructors and exit handlers, so the child doesn't delete the fixture's folder.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
    LegacyLogCapture log({u"Error"});
    if (ImpersonateCurrentUser()) std::_Exit(3);
    if (LegacyLogCapture::Take() != std::vector<Line>{{u"Error", u"WTSQueryUserToken Error: 1314"}}) std::_Exit(4);
    // Such a process is the user's own: its own folder is the answer.
    if (GetLoggedOnUserLocalAppDataPath(u"svc") != Native("/data") + u"\\svc") std::_Exit(5);
    std::_Exit(0);
  };
  EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
}

TEST_F(Folders, SystemAccountActsForTheFirstActiveUser) {
  if (::geteuid() != 0) KD_SKIP_UNPRIVILEGED("only root can take another user's token");
  LegacyLogCapture log({u"OrbCommon", u"Error"});
  // Session 4 is listed first but is only online, so 5 is the first active one. Session 6 is
  // active too and must not be chosen.
  AddSession("4", "online", 0, "root");
  AddSession("5", "active", 65534, "nobody");
  AddSession("6", "active", 0, "root");
  // Impersonation changes the identity of the calling thread, so it runs on a thread of its own. A
  // failed ASSERT leaves just the lambda, not the test.
  std::thread([&] {
    ASSERT_TRUE(ImpersonateCurrentUser());
    EXPECT_EQ(::geteuid(), 65534u);
    EXPECT_TRUE(RevertToSelf());
  }).join();
  auto lines = LegacyLogCapture::Take();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1], (Line{u"OrbCommon", u"\tSessionID: 5"}));
  EXPECT_TRUE(lines[2].message.starts_with(u"\tCurrentToken: "));
  EXPECT_TRUE(lines[3].message.starts_with(u"\tPrimaryToken: "));
  EXPECT_EQ(lines[4], (Line{u"OrbCommon", u"\tpUserName: nobody"}));

  // The user's folder, not the system account's; the thread is itself again.
  std::size_t handles = Platform::OpenHandleCount();
  CString folder = GetLoggedOnUserLocalAppDataPath(u"OrbCommon");
  EXPECT_EQ(Platform::OpenHandleCount(), handles);
  EXPECT_EQ(::geteuid(), 0u);
  // Only the end is compared, because the home folder of that user differs between systems.
  EXPECT_TRUE(folder.View().ends_with(u"\\.local\\share\\OrbCommon")) << testing::PrintToString(folder);
  EXPECT_NE(folder, GetLocalAppDataPath(u"OrbCommon"));

  // With nobody logged on the failure is reported, not the system account's folder.
  std::filesystem::remove(root_ + "/sessions/5");
  // Session 4 still has its record, but being merely online it doesn't count as logged on.
  std::filesystem::remove(root_ + "/sessions/6");
  // Cleared first, so that the 1312 read below must have been set by the call.
  SetLastError(0);
  EXPECT_EQ(GetLoggedOnUserLocalAppDataPath(u"OrbCommon"), CString());
  EXPECT_EQ(GetLastError(), 1312u);
}
