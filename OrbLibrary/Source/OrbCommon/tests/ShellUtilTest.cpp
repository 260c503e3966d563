/*
 * Tests the shell helpers mostly without starting anything: the fixture replaces the process
 * spawner with one that records the argument vector and reports success, and moves HOME to a
 * temporary directory. A test passes in a Windows path and compares the recorded command with the
 * native form of that path. COM scopes, the lazy generator and the version lookup are tested
 * without the fixture.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "OrbCommon/ShellUtil.h"
#include "Platform/Shell/KnownFolder.h"
#include "Platform/Shell/ShellExecute.h"
#include "Platform/Shell/VersionNote.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/Module.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/TempDir.h"

// Embeds name=value texts, separated by a zero character, in this test module; the version test at
// the end reads them back.
KD_VERSION_NOTE("FileVersion=4.2.1.7\0ProductVersion=4.2.1");

namespace fs = std::filesystem;
using namespace OrbCommon;

namespace {

class ShellUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_tempDir = std::make_unique<testsupport::TempDir>("kd-shellutil");
    ASSERT_FALSE(m_tempDir->Path().empty());
    m_root = m_tempDir->Path();
    m_savedHome = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", m_root.c_str(), 1);
    Platform::SetShellSpawner([this](const std::vector<std::string>& argv) {
      std::lock_guard<std::mutex> guard(m_lock);
      m_spawned.push_back(argv);
      return true;
    });
  }
  void TearDown() override {
    // The recorder captures this fixture, so it has to be removed before the fixture is destroyed.
    Platform::SetShellSpawner(nullptr);
    setenv("HOME", m_savedHome.c_str(), 1);
    fs::remove_all(m_root);
  }
  std::u16string Win(const fs::path& native) const { return Platform::FromNativePath(native.string()); }
  static std::string Native(const std::u16string& windows) {
    std::string native;
    EXPECT_EQ(Platform::ToNativePath(windows, native), 0u);
    return native;
  }

  std::unique_ptr<testsupport::TempDir> m_tempDir;
  fs::path m_root;
  std::string m_savedHome;
  std::mutex m_lock;
  std::vector<std::vector<std::string>> m_spawned;
};

// The folder is found by dropping path parts from the end until one exists: a\b\missing.txt, then
// a\b, then a. An existing folder keeps its trailing backslash. With no existing part nothing is
// spawned, yet the result is still true.
TEST_F(ShellUtilTest, OpenNearestExistingFolderClimbsToWhatExists) {
  fs::create_directories(m_root / "a");
  std::u16string a = Win(m_root / "a");
  struct Case {
    std::u16string path;
    std::u16string opened;
  } cases[] = {
      {a + u"\\b\\missing.txt", a},
      {a, a},
      {a + u"\\", a + u"\\"},
      {a + u"\\b\\", a},
      {u"Q:\\missing\\file.txt", u""},  // a drive that is not there: nothing to open
  };
  for (const Case& c : cases) {
    m_spawned.clear();
    EXPECT_TRUE(OpenNearestExistingFolder(c.path));
    if (c.opened.empty()) {
      EXPECT_TRUE(m_spawned.empty());
      continue;
    }
    ASSERT_EQ(m_spawned.size(), 1u);
    EXPECT_EQ(m_spawned[0], (std::vector<std::string>{"xdg-open", Native(c.opened)}));
  }
}

TEST_F(ShellUtilTest, ShellExecuteArgumentVectors) {
  // A command shell would split the name at its spaces and act on the semicolon and the $() part;
  // as one element of the argument vector it has to arrive unchanged.
  fs::create_directories(m_root / "with space; $(echo no)");
  std::u16string odd = Win(m_root / "with space; $(echo no)");
  // ShellExecuteW reports success by a value above 32 in its handle-typed result; errors are
  // smaller codes.
  EXPECT_GT(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, u"open", odd.c_str(), nullptr, nullptr, SW_SHOWNORMAL)),
            32);
  EXPECT_GT(reinterpret_cast<INT_PTR>(
                ShellExecuteW(nullptr, nullptr, u"https://example.test/a?b=c&d", nullptr, nullptr, SW_SHOWNORMAL)),
            32);
  ASSERT_EQ(m_spawned.size(), 2u);
  EXPECT_EQ(m_spawned[0], (std::vector<std::string>{"xdg-open", (m_root / "with space; $(echo no)").string()}));
  EXPECT_EQ(m_spawned[1], (std::vector<std::string>{"xdg-open", "https://example.test/a?b=c&d"}));

  struct Refused {
    const char16_t* verb;
    const char16_t* file;
    const char16_t* parameters;
    INT_PTR code;
  } refused[] = {
      {u"print", u"C:\\tmp", nullptr, SE_ERR_NOASSOC},
      {u"open", u"C:\\tmp", u"--help", SE_ERR_NOASSOC},
      {u"open", u"", nullptr, SE_ERR_FNF},
      {u"open", u"\\\\server\\share\\x", nullptr, SE_ERR_FNF},  // no local form
  };
  for (const Refused& r : refused)
    EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, r.verb, r.file, r.parameters, nullptr, SW_SHOWNORMAL)),
              r.code)
        << Platform::Utf16ToUtf8(r.file);
  EXPECT_EQ(m_spawned.size(), 2u);
}

TEST_F(ShellUtilTest, SpawnFailureIsReported) {
  Platform::SetShellSpawner(nullptr);
  // The real spawner with a program that does not exist.
  EXPECT_FALSE(Platform::SpawnDetached({"kd-no-such-program-here"}));
  // Read directly after the failing call, before another one can change the thread's last error.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // And one that does: started and reaped.
  EXPECT_TRUE(Platform::SpawnDetached({"true"}));
}

TEST_F(ShellUtilTest, KnownFolders) {
  fs::create_directories(m_root / ".config");
  setenv("XDG_CONFIG_HOME", (m_root / ".config").c_str(), 1);
  unsetenv("XDG_DESKTOP_DIR");
  {
    std::ofstream dirs(m_root / ".config" / "user-dirs.dirs");
    dirs << "# user dirs\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
  }
  EXPECT_EQ(GetKnownFolderPath(FOLDERID_Profile), Win(m_root));
  // The test does not create this directory: the configured path is returned even though nothing
  // was made there.
  EXPECT_EQ(GetKnownFolderPath(FOLDERID_Desktop), Win(m_root / "Schreibtisch"));
  EXPECT_EQ(GetKnownFolderPath(FOLDERID_RoamingAppData), Win(m_root / ".config"));
  EXPECT_EQ(GetKnownFolderPath(FOLDERID_Windows), Win("/usr"));
  EXPECT_EQ(GetKnownFolderPath(FOLDERID_System), Win("/usr/bin"));
  EXPECT_TRUE(GetKnownFolderPath(FOLDERID_ComputerFolder).empty());
  unsetenv("XDG_CONFIG_HOME");
}

TEST_F(ShellUtilTest, ExplorerQueriesAnswerEmpty) {
  EXPECT_TRUE(GetComputerFolderParsingName().empty());
  EXPECT_FALSE(GetShellViewFolderName(nullptr).has_value());
  EXPECT_TRUE(GetExplorerSortColumns(u"C:\\tmp").empty());
  EXPECT_TRUE(GetExplorerItemNames(u"C:\\tmp").empty());
  auto items = NextItemsInExplorerView(u"C:\\tmp\\a.txt", 2);
  EXPECT_FALSE(items.Next().has_value());
  EXPECT_FALSE(items.Next().has_value());
}

TEST(ComInitializerTest, NestedScopesAndModelChanges) {
  // COM's threading model belongs to a thread, so the scopes run on a fresh one, where no earlier
  // initialization can change the results.
  std::thread([] {
    {
      CComInitializer outer;
      EXPECT_EQ(outer.m_result, S_OK);
      EXPECT_TRUE(outer.m_initialized);
      CComInitializer inner;
      // S_FALSE means already initialized with the same model. It still counts and has to be
      // undone, while RPC_E_CHANGED_MODE does not count and must not be.
      EXPECT_EQ(inner.m_result, S_FALSE);
      EXPECT_TRUE(inner.m_initialized);
      CComInitializer other(COINIT_MULTITHREADED);
      EXPECT_EQ(other.m_result, RPC_E_CHANGED_MODE);
      EXPECT_FALSE(other.m_initialized);
    }
    // Every scope undid its own: a new model is possible now.
    CComInitializer fresh(COINIT_MULTITHREADED);
    EXPECT_EQ(fresh.m_result, S_OK);
  }).join();
}

// The counter is held by reference in the suspended coroutine, so the caller's variable must
// outlast the generator. It rises before the yield and thus shows how far the body has come.
Generator<int> Tens(int& ran) {
  for (int i = 1; i <= 3; ++i) {
    ++ran;
    co_yield i * 10;
  }
}

TEST(GeneratorTest, YieldsLazily) {
  int ran = 0;
  auto numbers = Tens(ran);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(numbers.Next(), 10);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(numbers.Next(), 20);
  EXPECT_EQ(numbers.Next(), 30);
  EXPECT_EQ(numbers.Next(), std::nullopt);
  EXPECT_EQ(numbers.Next(), std::nullopt);
}

TEST(ProductVersionTest, FromTheVersionNote) {
  EXPECT_EQ(GetProductVersion(nullptr), std::u16string(u"4.2.1"));
  EXPECT_EQ(Platform::ReadVersionValue(nullptr, "FileVersion"), std::string("4.2.1.7"));
  // The name must match as a whole: Product is just the start of ProductVersion and finds nothing.
  EXPECT_EQ(Platform::ReadVersionValue(nullptr, "Product"), std::nullopt);
  HMODULE libc = GetModuleHandleW(u"libc.so.6");
  ASSERT_NE(libc, nullptr);
  EXPECT_FALSE(GetProductVersion(libc).has_value());
  // A value that is no module handle has to give no version either, instead of being read as an
  // address.
  EXPECT_FALSE(GetProductVersion(reinterpret_cast<HMODULE>(static_cast<ULONG_PTR>(0x10))).has_value());
}

}  // namespace
