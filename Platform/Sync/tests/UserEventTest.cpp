#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Shell/Session.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/RuntimeFolder.h"
#include "Platform/Sync/UserEvent.h"
#include "Platform/Win32/Error.h"
#include "testsupport/Child.h"
#include "testsupport/Privileged.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;

namespace {

// A second process: this program started again with KD_USER_EVENT_HELPER set
// to an event name. It creates the event, prints "event held" (or "event
// failed"), and closes it when a byte arrives on its input.
[[maybe_unused]] const int g_helper = [] {
  const char* name = std::getenv("KD_USER_EVENT_HELPER");
  if (!name || !*name) return 0;
  std::u16string wide(name, name + std::strlen(name));
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, wide.c_str());
  std::printf(event ? "event held\n" : "event failed\n");
  std::fflush(stdout);
  char go;
  if (read(0, &go, 1) != 1) std::_Exit(12);
  if (event) CloseHandle(event);
  std::_Exit(event ? 0 : 10);
}();

constexpr unsigned kUser = testsupport::kOtherUser;

class UserEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) KD_SKIP_UNPRIVILEGED("only root asks after another user's events");
    m_tempDir = std::make_unique<testsupport::TempDir>("kd-userevent");
    ASSERT_FALSE(m_tempDir->Path().empty());
    m_root = m_tempDir->Path();
    fs::permissions(m_root, fs::perms::all);  // the helper user reaches its folders
    fs::create_directories(m_root / "sessions");
    fs::create_directories(m_root / "users");
    fs::create_directories(m_root / "tmp");
    fs::permissions(m_root / "tmp", fs::perms::all | fs::perms::sticky_bit);
    m_runtime = m_root / ("run-" + std::to_string(kUser));
    fs::create_directories(m_runtime);
    ASSERT_EQ(::chown(m_runtime.c_str(), kUser, kUser), 0);
    fs::permissions(m_runtime, fs::perms::owner_all);
    Platform::SetSessionFolder((m_root / "sessions").string());
    m_tmp.emplace("TMPDIR", (m_root / "tmp").c_str());
    m_name = "TAVVOKELMO_Drive_MAIN-" + std::to_string(::getpid());
  }
  void TearDown() override {
    Platform::SetSessionFolder("");
    m_tmp.reset();
    if (!m_root.empty()) fs::remove_all(m_root);
  }

  void WriteUserRecord(unsigned uid, const fs::path& runtime) {
    std::ofstream(m_root / "users" / std::to_string(uid)) << "NAME=nobody\nSTATE=active\nRUNTIME=" << runtime.string()
                                                          << "\n";
  }
  // Starts the helper as the user, its runtime folder as given ("" for none),
  // and waits until it holds the event.
  std::string Hold(testsupport::Child& child, const std::string& runtime) {
    if (!child.Start({.argv = {testsupport::SelfExe()},
                      .env = {"KD_USER_EVENT_HELPER=" + m_name, "XDG_RUNTIME_DIR=" + runtime},
                      .user = kUser}))
      return child.Describe();
    return child.WaitForLine("event ").value_or(child.Describe());
  }
  static bool Holds(unsigned uid, const std::string& name) {
    const std::u16string wide(name.begin(), name.end());
    return Platform::UserHoldsNamedEvent(uid, wide.c_str()) != FALSE;
  }
  fs::path EventFolder() const { return m_runtime / "kelmodrive" / "event"; }

  std::unique_ptr<testsupport::TempDir> m_tempDir;
  fs::path m_root, m_runtime;
  std::optional<testsupport::ScopedEnv> m_tmp;
  std::string m_name;
};

TEST_F(UserEventTest, TheUsersRuntimeFolderShowsItsHeldEventsToRoot) {
  WriteUserRecord(kUser, m_runtime);
  EXPECT_FALSE(Holds(kUser, m_name));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(fs::exists(m_runtime / "kelmodrive"));  // the check created nothing

  testsupport::Child helper;
  ASSERT_EQ(Hold(helper, m_runtime.string()), "event held");
  EXPECT_TRUE(Holds(kUser, m_name));
  EXPECT_TRUE(Holds(kUser, "Global\\" + m_name));
  EXPECT_TRUE(Holds(kUser, "Local\\" + m_name));
  EXPECT_FALSE(Holds(kUser, m_name + "-other"));
  EXPECT_EQ(std::distance(fs::directory_iterator(EventFolder()), fs::directory_iterator()), 1);  // the helper's

  // Another uid whose record names this folder: not that user's, so nothing.
  WriteUserRecord(kUser - 1, m_runtime);
  EXPECT_FALSE(Holds(kUser - 1, m_name));

  // Root's own view of its events is untouched: the name is free for it.
  const std::u16string wide(m_name.begin(), m_name.end());
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, wide.c_str()), nullptr);

  ASSERT_TRUE(helper.Send("g"));
  EXPECT_EQ(helper.Wait(), 0);
  EXPECT_FALSE(Holds(kUser, m_name));  // the mark stays, but nobody holds it
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(UserEventTest, WithoutARuntimeFolderTheUsersTemporaryFolderIsAsked) {
  testsupport::Child helper;
  ASSERT_EQ(Hold(helper, ""), "event held");
  ASSERT_TRUE(fs::exists(m_root / "tmp" / ("kelmodrive-" + std::to_string(kUser))));
  EXPECT_TRUE(Holds(kUser, m_name));

  // A record whose folder lacks the mark falls back on the temporary folder.
  WriteUserRecord(kUser, m_runtime);
  EXPECT_TRUE(Holds(kUser, m_name));

  ASSERT_TRUE(helper.Send("g"));
  EXPECT_EQ(helper.Wait(), 0);
  EXPECT_FALSE(Holds(kUser, m_name));
}

TEST_F(UserEventTest, APlantedLinkOrAForeignMarkIsNoEvent) {
  testsupport::Child helper;
  ASSERT_EQ(Hold(helper, ""), "event held");
  const fs::path held =
      m_root / "tmp" / ("kelmodrive-" + std::to_string(kUser)) / "event" / Platform::RuntimeObjectFileName(
                                                                                std::u16string(m_name.begin(), m_name.end()));
  ASSERT_TRUE(fs::exists(held));

  // The user's runtime folder names other events by links to the held mark
  // and by a hard-linked copy that root owns: neither counts.
  WriteUserRecord(kUser, m_runtime);
  fs::create_directories(EventFolder());
  for (const fs::path& p : {m_runtime / "kelmodrive", EventFolder()}) ASSERT_EQ(::chown(p.c_str(), kUser, kUser), 0);
  fs::create_symlink(held, EventFolder() / "linked");
  EXPECT_FALSE(Holds(kUser, "linked"));
  fs::create_hard_link(held, EventFolder() / "hard");
  ASSERT_EQ(::chown((EventFolder() / "hard").c_str(), 0, 0), 0);  // both names are one file: now root's
  EXPECT_FALSE(Holds(kUser, "hard"));
  EXPECT_FALSE(Holds(kUser, m_name));  // the held mark itself is root's now

  ASSERT_EQ(::chown(held.c_str(), kUser, kUser), 0);
  EXPECT_TRUE(Holds(kUser, "hard"));  // a plain file of the user's, held
  ASSERT_TRUE(helper.Send("g"));
  EXPECT_EQ(helper.Wait(), 0);
}

TEST(UserEventArguments, AnEmptyNameIsRefused) {
  EXPECT_FALSE(Platform::UserHoldsNamedEvent(0, u""));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(Platform::UserHoldsNamedEvent(0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
