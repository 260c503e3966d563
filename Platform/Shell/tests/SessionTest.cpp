/*
 * Checks the WTS session calls against session records that the fixture writes to a temporary
 * folder. Listing and name queries read those records, and a token for a session's user is then
 * followed through duplication, an environment block and impersonation. The token part needs root,
 * because the effective user of a thread really changes. Handles are closed along the way to show
 * which of them stay valid.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Shell/Session.h"
#include "Platform/Win32/Error.h"
#include "ShellFixture.h"
#include "testsupport/Privileged.h"
#include "testsupport/ScopedEnv.h"

namespace {
// Owns its station text, so an entry outlives the array it was read from; the defaulted comparison
// lets whole lists be compared.
struct Listed {
  DWORD id;
  WTS_CONNECTSTATE_CLASS state;
  std::u16string station;
  bool operator==(const Listed&) const = default;
};
// Copies each entry before WTSFreeMemory, because the station names are pointers handed out with
// the array. The count starts at 99, so an empty list shows that the call wrote it.
std::vector<Listed> ListSessions() {
  PWTS_SESSION_INFOW infos = nullptr;
  DWORD count = 99;
  EXPECT_TRUE(WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &infos, &count));
  std::vector<Listed> out;
  for (DWORD i = 0; i < count; ++i) out.push_back({infos[i].SessionId, infos[i].State, infos[i].pWinStationName});
  WTSFreeMemory(infos);
  return out;
}
}  // namespace

using Sessions = ShellFixture;

// The records are written out of order, and ids sort as numbers: 12 comes after 5, where a text
// sort would put it first.
TEST_F(Sessions, ListedInIdOrderWithTheirStates) {
  AddSession("12", "online", 1000, "ann");
  AddSession("3", "active", 1001, "bob");
  // An active session of class greeter is listed as connected, not active.
  AddSession("4", "active", 120, "gdm", "greeter");
  AddSession("5", "closing", 1002, "cid");
  // This id is not a number and the record has no SEAT, so the station comes from TTY.
  WriteFile("sessions/c1", "UID=1003\nUSER=dee\nSTATE=active\nTTY=pts/0\n");
  WriteFile("sessions/.#3XyZ", "half-written");
  std::vector<Listed> expected = {{3, WTSActive, u"seat0"},  {4, WTSConnected, u"seat0"},
                                  {5, WTSDown, u"seat0"},    {12, WTSDisconnected, u"seat0"}};
  auto listed = ListSessions();
  // Six files give five sessions; the half-written one with the leading dot is passed over.
  ASSERT_EQ(listed.size(), 5u);
  EXPECT_EQ(std::vector<Listed>(listed.begin(), listed.begin() + 4), expected);
  // A name that is no number gets an id from 0x10000 up, which places it after the numeric ones
  // here.
  EXPECT_GE(listed[4].id, 0x10000u);
  EXPECT_EQ(listed[4].state, WTSActive);
  EXPECT_EQ(listed[4].station, u"pts/0");
  EXPECT_EQ(ListSessions()[4].id, listed[4].id);  // stable

  LPWSTR name = nullptr;
  DWORD bytes = 0;
  ASSERT_TRUE(WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, 12, WTSUserName, &name, &bytes));
  EXPECT_EQ(std::u16string(name), u"ann");
  // The size is in bytes and counts the terminator: (3 + 1) * 2 = 8.
  EXPECT_EQ(bytes, 8u);
  WTSFreeMemory(name);
  EXPECT_FALSE(WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, 99, WTSUserName, &name, &bytes));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Sessions, NoSessionFolderMeansNoSessions) {
  Platform::SetSessionFolder(root_ + "/missing");
  EXPECT_TRUE(ListSessions().empty());
  // A missing folder is an empty list, but a call with version 2 and null outputs is an error.
  EXPECT_FALSE(WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 2, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Sessions, UserTokensNeedRoot) {
  AddSession("2", "active", 65534, "nobody");
  // This uid is meant to belong to no account, so the session exists but no token can be made for
  // it.
  AddSession("8", "active", 4000000000u, "ghost");
  HANDLE token = nullptr;
  if (::geteuid() != 0) {
    EXPECT_FALSE(WTSQueryUserToken(2, &token));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
    KD_SKIP_UNPRIVILEGED("only root takes a user's token");
  }
  EXPECT_FALSE(WTSQueryUserToken(8, &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
  // Session 9 has no record at all, which gives a different error from a session without an
  // account.
  EXPECT_FALSE(WTSQueryUserToken(9, &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  ASSERT_TRUE(WTSQueryUserToken(2, &token));
  HANDLE primary = nullptr;
  ASSERT_TRUE(DuplicateTokenEx(token, MAXIMUM_ALLOWED | TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation,
                               TokenPrimary, &primary));
  EXPECT_NE(primary, token);
  // The duplicate must go on working after its source is closed; all that follows uses only the
  // duplicate.
  EXPECT_TRUE(CloseHandle(token));
  auto user = Platform::GetTokenUser(primary);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->uid, 65534u);
  EXPECT_EQ(user->name, "nobody");

  // The block for another user keeps none of this process's own folders.
  auto block = [&] {
    LPVOID env = nullptr;
    // TRUE asks for this process's variables to be inherited, which is where PATH comes from.
    EXPECT_TRUE(CreateEnvironmentBlock(&env, primary, TRUE));
    std::map<std::u16string, std::u16string> vars;
    // The block is a run of NUL-terminated NAME=value strings closed by an empty one, so each step
    // skips a string and its NUL.
    for (auto* p = static_cast<const WCHAR*>(env); p && *p; p += std::char_traits<char16_t>::length(p) + 1) {
      std::u16string entry = p;
      // Splits at the first equals sign, so a value may contain more of them.
      vars[entry.substr(0, entry.find(u'='))] = entry.substr(entry.find(u'=') + 1);
    }
    EXPECT_TRUE(DestroyEnvironmentBlock(env));
    return vars;
  };
  {
    testsupport::ScopedEnv config("XDG_CONFIG_HOME", "/root/.config");
    testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/0");
    testsupport::ScopedEnv temp("TMPDIR", "/root/tmp");
    auto vars = block();
    EXPECT_EQ(vars[u"USER"], u"nobody");
    EXPECT_EQ(vars[u"LOGNAME"], u"nobody");
    EXPECT_TRUE(vars.count(u"PATH"));  // inherited
    EXPECT_FALSE(vars.count(u"XDG_CONFIG_HOME"));
    EXPECT_FALSE(vars.count(u"TMPDIR"));
    // The runtime folder is replaced by one built from the token's uid, while the other two are
    // dropped.
    EXPECT_EQ(vars[u"XDG_RUNTIME_DIR"], u"/run/user/65534");
    std::filesystem::create_directories(root_ + "/users");
    // A user record beside the session folder takes precedence over the built path.
    WriteFile("users/65534", "NAME=nobody\nRUNTIME=/run/user/65534-own\n");
    EXPECT_EQ(block()[u"XDG_RUNTIME_DIR"], u"/run/user/65534-own");
  }

  // Impersonation belongs to the thread that asked for it.
  std::thread([&] {
    EXPECT_TRUE(ImpersonateLoggedOnUser(primary));
    EXPECT_EQ(::geteuid(), 65534u);
    EXPECT_EQ(Platform::GetImpersonatedUser()->name, "nobody");
    // A thread started during impersonation does not take it over.
    std::thread([] { EXPECT_FALSE(Platform::GetImpersonatedUser()); }).join();
    EXPECT_TRUE(RevertToSelf());
    EXPECT_FALSE(Platform::GetImpersonatedUser());
    EXPECT_EQ(::geteuid(), 0u);
    // Reverting with nothing to revert still succeeds.
    EXPECT_TRUE(RevertToSelf());
  }).join();
  // The thread that started the other one kept its own user throughout.
  EXPECT_EQ(::geteuid(), 0u);
  EXPECT_TRUE(CloseHandle(primary));
  EXPECT_FALSE(ImpersonateLoggedOnUser(primary));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}
