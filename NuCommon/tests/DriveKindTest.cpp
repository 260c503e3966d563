/*
 * Tests how drive types map to root folders, how paths are cut to their root levels, and when a
 * request error posts a notice to the main window. The first group changes the global root names
 * and restores them after each test. The notice tests run against a real message-only window, a
 * fake clock and a replaceable availability function, so the posted messages and the number of
 * availability checks can both be counted.
 */
#include "NuCommon/DriveKind.h"

#include <gtest/gtest.h>

#include "NuCommon/MainWindow.h"
#include "NuCommon/LocalizedRootNames.h"
#include "Platform/Thread/FakeClock.h"
#include "Platform/Window.h"

using namespace NuUtility;

namespace {

class RootNames : public ::testing::Test {
 protected:
  // The root names are global, so English is put back for whichever test runs next.
  void TearDown() override { LocalizedRootNames = GetRootNameSet(kRootFolderLanguageEnglish); }
};

}  // namespace

// The type must match exactly: lower case, a trailing space or empty text all fall back to kind 0
// and the own drive. The root comes from the language active at the time of the call.
TEST_F(RootNames, DriveKindsAndTheirRoots) {
  struct Case {
    int language;
    const char16_t* type;
    const char16_t* root;
    int kind;
  } cases[] = {
      {2, u"SHARE_DRIVE", u"\\Collaborative Drive", 2}, {2, u"SHARED_FOLDER", u"\\Collaborative Drive", 1},
      {2, u"COLLABO_DRIVE", u"\\Message", 3},           {1, u"COLLABO_DRIVE", u"\\메시지방", 3},
      {2, u"share_drive", u"\\My Drive", 0},            {2, u"", u"\\My Drive", 0},
      {1, u"SHARE_DRIVE ", u"\\내 드라이브", 0},
  };
  for (const Case& c : cases) {
    LocalizedRootNames = GetRootNameSet(c.language);
    const DriveRootInfo info = ResolveDriveKind(c.type);
    EXPECT_EQ(info.kind, c.kind) << CStringA(c.type).GetString();
    EXPECT_EQ(info.rootPath, c.root) << CStringA(c.type).GetString();
  }
}

// The root matches without regard to case, but only as a whole first level: "My Drive2" and a "My
// Drive" deeper in the path are refused.
TEST_F(RootNames, MyDrivePaths) {
  EXPECT_TRUE(IsMyDrivePath(u"\\My Drive"));
  EXPECT_TRUE(IsMyDrivePath(u"\\my drive\\a"));
  EXPECT_TRUE(IsMyDrivePath(u"\\My Drive\\"));
  EXPECT_FALSE(IsMyDrivePath(u"\\My Drive2"));
  EXPECT_FALSE(IsMyDrivePath(u"\\Share\\My Drive"));
}

// Fewer than two levels give empty text, and trailing backslashes do not count as a level. The
// root key is the same two levels in lower case.
TEST(RootPaths, FirstTwoLevelsAndRootKey) {
  struct Case {
    const char16_t* path;
    const char16_t* levels;
  } cases[] = {
      {u"\\Share\\Shared\\a\\b", u"\\Share\\Shared"}, {u"\\Share\\Shared", u"\\Share\\Shared"},
      {u"\\Share\\Shared\\\\", u"\\Share\\Shared"},   {u"\\My Drive\\x\\", u"\\My Drive\\x"},
      {u"\\My Drive", u""},                            {u"", u""},
      {u"\\", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(GetFirstTwoLevels(c.path), c.levels) << CStringA(c.path).GetString();
  EXPECT_EQ(GetRootKey(u"\\Collaborative Drive\\Team A\\doc"), u"\\collaborative drive\\team a");
}

namespace {

LRESULT Quiet(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

int g_availableAnswer = 1;
int g_asked = 0;
// Stands in for the system's network check and counts its calls, which shows when a cached answer
// was used.
int Availability() {
  ++g_asked;
  return g_availableAnswer;
}

// A main window on the test thread, the fake clock and a set availability.
class NetworkErrorNotice : public ::testing::Test {
 protected:
  void SetUp() override {
    m_clock = &Platform::FakeClock::Install();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Quiet;
    wc.lpszClassName = u"KdMainWindowTest";
    // The result is not checked: the class stays registered after the first test, so later
    // registrations fail while the window can still be created.
    RegisterClassExW(&wc);
    // A message-only window is never shown but still has a queue that takes posted messages.
    m_window = CreateWindowExW(0, u"KdMainWindowTest", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                               nullptr);
    ASSERT_NE(m_window, nullptr);
    SetMainWindow(m_window);
    g_availableAnswer = 1;
    g_asked = 0;
    Details::SetNetworkAvailabilitySource(&Availability);
  }
  // The handle is withdrawn before the window is destroyed, so no notice can be posted to a dead
  // window.
  void TearDown() override {
    Details::SetNetworkAvailabilitySource(nullptr);
    SetMainWindow(nullptr);
    DestroyWindow(m_window);
    Platform::FakeClock::Uninstall();
  }
  // The network-error notices waiting in the queue, taken out.
  std::vector<WPARAM> Notices() {
    std::vector<WPARAM> found;
    MSG msg{};
    // The equal lower and upper bounds let only the notice message through, and PM_REMOVE takes it
    // out, so the next call sees only newer notices.
    while (PeekMessageW(&msg, m_window, kNetworkErrorMessage, kNetworkErrorMessage, PM_REMOVE)) {
      EXPECT_EQ(msg.lParam, 0);
      found.push_back(msg.wParam);
    }
    return found;
  }

  Platform::FakeClock* m_clock = nullptr;
  HWND m_window = nullptr;
};

}  // namespace

// Flag 0x100000 posts nothing and does not even ask for availability. The combined flags 0x20 and
// 0x1000 arrive as a single notice carrying 0x1020.
TEST_F(NetworkErrorNotice, OnlyNetworkErrorsWhileTheNetworkIsUp) {
  EXPECT_EQ(RequestErrorFlags(0x100000).flags, 0x100000);
  EXPECT_TRUE(Notices().empty());
  EXPECT_EQ(g_asked, 0);
  RequestErrorFlags(0x8);
  EXPECT_EQ(Notices(), std::vector<WPARAM>{8});
  RequestErrorFlags(0x20 | 0x1000);
  EXPECT_EQ(Notices(), std::vector<WPARAM>{0x1020});
  EXPECT_EQ(g_asked, 1);  // the second error within the second reused the answer
}

// The cached answer still holds at exactly 1000 ms and is dropped at 1001 ms. Until then a
// recovered network goes unnoticed and the notice stays suppressed.
TEST_F(NetworkErrorNotice, TheAnswerIsAskedAgainAfterASecond) {
  g_availableAnswer = 0;
  RequestErrorFlags(0x8);
  EXPECT_TRUE(Notices().empty());
  g_availableAnswer = 1;
  m_clock->Advance(1000);
  RequestErrorFlags(0x8);
  EXPECT_TRUE(Notices().empty());  // still the cached "down"
  EXPECT_EQ(g_asked, 1);
  m_clock->Advance(1);
  RequestErrorFlags(0x8);
  EXPECT_EQ(Notices(), std::vector<WPARAM>{8});
  EXPECT_EQ(g_asked, 2);
}

// On a 64-bit build the expected wParam is 0xFFFFFFFF80000008, so a receiver has to narrow it to
// 32 bits to get the original flags.
TEST_F(NetworkErrorNotice, NegativeFlagsAreSignExtended) {
  RequestErrorFlags(static_cast<std::int32_t>(0x80000008u));
  EXPECT_EQ(Notices(), std::vector<WPARAM>{static_cast<WPARAM>(static_cast<LONG_PTR>(std::int32_t(0x80000008u)))});
}

// The window itself still exists here, so its queue can be read to show that nothing was posted.
TEST_F(NetworkErrorNotice, NoMainWindowNoNotice) {
  SetMainWindow(nullptr);
  RequestErrorFlags(0x8);
  EXPECT_TRUE(Notices().empty());
}
