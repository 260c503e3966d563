// The change notices of added items on the main window's own thread, on
// the fake clock: notices of one key within the quiet period are told as
// one text with their count, 5 s after the last; a stream of notices is
// told 60 s after the first at the latest.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "controls/OrbTheme.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "OrbCommon/ResourceString.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Thread/FakeClock.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/Flag.h"
#include "testsupport/TempDir.h"

namespace {

using namespace std::chrono_literals;

class NoticeMainDlg : public CDevAvizeMainDlg {
 public:
  BOOL OnInitDialog() override {
    const BOOL result = CDevAvizeMainDlg::OnInitDialog();
    ready.Raise();
    return result;
  }
  bool ShowChangeBalloon(CString text) override {
    std::lock_guard lock(mutex);
    told.push_back(Platform::Utf16ToUtf8(text.View()));
    if (told.size() >= awaited) done.Raise();
    return true;
  }
  testsupport::Flag ready;
  testsupport::Flag done;
  std::mutex mutex;
  std::vector<std::string> told;
  std::size_t awaited = 1;
};

class MainWindowChangeNoticesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The language module's two texts: "<second>|<first>|<item or count>".
    std::ofstream(m_dir.File("texts.txt")) << "1826=one %s|%s|%s\n1828=many %s|%s|%s\n";
    OrbCommon::LoadResourceModule(CString(Platform::FromNativePath(m_dir.File("texts.txt")).c_str()));
    m_clock = &Platform::FakeClock::Install();
    m_thread = std::thread([this] { m_dialog.DoModal(); });
    ASSERT_TRUE(m_dialog.ready.Wait(20s));
  }
  void TearDown() override {
    if (m_dialog.m_hWnd) ::PostMessageW(m_dialog.m_hWnd, WM_CLOSE, 0, 0);
    m_thread.join();
    Platform::FakeClock::Uninstall();
  }
  // The text with its arguments in the order of the UI language.
  static std::string Expected(const std::string& kind, const std::string& second, const std::string& first,
                              const std::string& what) {
    return GetThemeInfo().GetLanguage() == 1 ? kind + " " + second + "|" + what + "|" + first
                                             : kind + " " + second + "|" + first + "|" + what;
  }

  testsupport::TempDir m_dir{"kd-change-notices"};
  Platform::FakeClock* m_clock = nullptr;
  NoticeMainDlg m_dialog;
  std::thread m_thread;
};

TEST_F(MainWindowChangeNoticesTest, NoticesOfOneKeyAreToldOnceWithTheirCount) {
  const ULONGLONG start = m_clock->Now();
  m_dialog.AddChangeNotice(u"c", u"Team", u"Reports", u"x.docx");
  m_dialog.AddChangeNotice(u"c", u"Team", u"Reports", u"y.docx");
  m_dialog.AddChangeNotice(u"c", u"Team", u"Reports", u"x.docx");  // counts once
  m_dialog.AddChangeNotice(u"c", u"Other", u"Inbox", u"z.txt");
  ASSERT_TRUE(m_clock->WaitForDeadline(start + 5000));
  m_clock->Advance(4999);
  m_dialog.awaited = 2;
  EXPECT_FALSE(m_dialog.done.IsRaised());
  m_clock->Advance(1);
  ASSERT_TRUE(m_dialog.done.Wait(20s));
  std::lock_guard lock(m_dialog.mutex);
  // In key order: (first, second, third).
  EXPECT_EQ(m_dialog.told, (std::vector<std::string>{Expected("one", "Other", "Inbox", "z.txt"),
                                                     Expected("many", "Team", "Reports", "2")}));
}

TEST_F(MainWindowChangeNoticesTest, AStreamOfNoticesIsToldSixtySecondsAfterTheFirst) {
  const ULONGLONG start = m_clock->Now();
  for (int second = 0; second < 60; second += 4) {
    m_dialog.AddChangeNotice(u"c", u"Team", u"Reports", CString(("f" + std::to_string(second)).c_str()));
    ASSERT_TRUE(m_clock->WaitForDeadline(std::min(m_clock->Now() + 5000, start + 60000)));
    EXPECT_FALSE(m_dialog.done.IsRaised()) << second;
    m_clock->Advance(4000);
  }
  ASSERT_TRUE(m_dialog.done.Wait(20s));
  EXPECT_LE(m_clock->Now(), start + 60000 + 4000);
  std::lock_guard lock(m_dialog.mutex);
  EXPECT_EQ(m_dialog.told, std::vector<std::string>{Expected("many", "Team", "Reports", "15")});
}

}  // namespace
