// The tray menu's entries by sign-in, pause, sync pairs, forced update and
// the developer switch; where it opens; and the home window's commands.
#include <gtest/gtest.h>

#include "NuExplorer/Config/DevSwitches.h"
#include "NuExplorer/Dialogs/Tray/TrayPopupMenu.h"
#include "NuExplorer/Dialogs/Tray/tests/TrayHomeFixture.h"
#include "OrbLog/tests/Capture.h"

namespace {

using traytest::TrayHomeTest;
using Calls = std::vector<std::string>;

// What Build copies out of a menu that is gone once its UI-thread call returns. Greyed and
// disabled are separate state bits, so an id can be in both lists.
struct Built {
  std::vector<UINT> ids;
  std::vector<UINT> greyed;
  std::vector<UINT> disabled;
};

class TrayMenuTest : public TrayHomeTest {
 protected:
  // The developer switch outlives the test, so left on it would add entries 200 to 204 to later
  // menus. Both resets come first, while the main window still runs.
  void TearDown() override {
    DevSwitches.testMenu = 0;
    m_main.m_bSyncPaused.store(0);
    TrayHomeTest::TearDown();
  }
  Built Build() {
    Built built;
    Ui([&] {
      POINT cursor{100, 100};
      CTrayPopupMenu menu(m_home, &cursor);
      // A failed assertion leaves only the lambda. Build then returns empty lists, and the
      // caller's comparison of ids fails as well.
      ASSERT_TRUE(menu.Build());
      for (const auto& entry : menu.m_entries) {
        built.ids.push_back(entry.second);
        const UINT state = GetMenuState(menu.m_menu.m_hMenu, entry.second, MF_BYCOMMAND);
        if (state & MF_GRAYED) built.greyed.push_back(entry.second);
        if (state & MF_DISABLED) built.disabled.push_back(entry.second);
      }
      // Catches an item that is in the menu but not in m_entries, which the loop above would miss.
      EXPECT_EQ(menu.m_menu.GetMenuItemCount(), menu.m_entries.size());
    });
    return built;
  }
};

TEST_F(TrayMenuTest, EntriesFollowTheStateAtTheClick) {
  Ui([&] { SignIn(); });
  // Set directly instead of by command 211, so only the flag the menu reads changes and no pause
  // is carried out.
  m_main.m_bSyncPaused.store(1);
  Built paused = Build();
  EXPECT_EQ(paused.ids, (std::vector<UINT>{216, 217, 212, 219, 220, 222, 225, 227}));
  EXPECT_TRUE(paused.greyed.empty());

  m_main.m_bSyncPaused.store(0);
  Built running = Build();
  EXPECT_EQ(running.ids, (std::vector<UINT>{216, 217, 211, 219, 220, 222, 225, 227}));
  EXPECT_EQ(running.greyed, (std::vector<UINT>{211})) << "no active sync pair";

  Ui([] { CAccountManager::GetInstance()->SetActiveAccount(nullptr); });
  DevSwitches.testMenu = 1;
  Built signedOut = Build();
  // Signed out, 217, 211 or 212, and 225 drop out and 226 comes in, which makes six entries; the
  // developer switch puts five more in front.
  EXPECT_EQ(signedOut.ids, (std::vector<UINT>{200, 201, 202, 203, 204, 216, 219, 220, 222, 226, 227}));
  EXPECT_TRUE(signedOut.greyed.empty());
  MainWindow::SetForcedUpdateInProgress(true);
  Built forced = Build();
  EXPECT_EQ(forced.greyed, (std::vector<UINT>{226}));
  EXPECT_EQ(forced.disabled, (std::vector<UINT>{226})) << "cannot be chosen";
}

TEST_F(TrayMenuTest, NoMenuWhileTheProgramShowsAModalWindow) {
  m_main.m_bBlockAllWindows.store(true);
  Ui([&] {
    POINT cursor{100, 100};
    CTrayPopupMenu menu(m_home, &cursor);
    // Show has to return before it builds anything, hence no entries and no menu handle.
    menu.Show();
    EXPECT_TRUE(menu.m_entries.empty());
    EXPECT_EQ(menu.m_menu.m_hMenu, nullptr);
  });
  m_main.m_bBlockAllWindows.store(false);
}

TEST_F(TrayMenuTest, ColoursOfThePalette) {
  OrbTheme& theme = GetThemeInfo();
  for (int light : {1, 0}) {
    theme.m_bLightTheme = light;
    Ui([&] {
      POINT cursor{100, 100};
      CTrayPopupMenu menu(m_home, &cursor);
      ASSERT_TRUE(menu.Build());
      EXPECT_EQ(menu.m_menu.m_crBack, theme.GetColor(4));
      EXPECT_EQ(menu.m_menu.m_crSelectedBack, BlendThemeColor(light ? 0 : 1, light ? 10 : 26, 4));
      // A COLORREF holds blue, green, red from the high byte down, so this is red 0xC0, green
      // 0xC4, blue 0xC8, the same in both themes.
      EXPECT_EQ(menu.m_menu.m_crDisabledText, COLORREF(0xC8C4C0));
    });
  }
  // The theme is shared with later tests. A failed assertion above ends only its lambda, so this
  // line is still reached.
  theme.m_bLightTheme = 1;
}

// The menu is 180 wide and 8 * 30 = 240 high. Below the work area it is centred on the cursor, x =
// 1500 - 90 = 1410, with y = 1040 - 240 - 20 = 780. Inside, its bottom-left corner is at the
// cursor, y = 500 - 240 = 260. The result is not clamped: a cursor at 0 gives -240.
TEST(TrayMenuPosition, OverTheTaskbarOrUpwardFromTheCursor) {
  const RECT work{0, 0, 1920, 1040};
  struct Case {
    POINT cursor;
    POINT position;
  } cases[] = {{{1500, 1060}, {1410, 1040 - 260}},  // a bottom taskbar: centred, 20 above the work area
               {{700, 500}, {700, 500 - 240}},      // inside (an auto-hidden taskbar): upward
               {{0, 0}, {0, -240}}};
  for (const Case& c : cases) {
    const POINT at = CTrayPopupMenu::PositionFor(180, 8 * 30, c.cursor, work);
    EXPECT_EQ(at.x, c.position.x) << c.cursor.x << "," << c.cursor.y;
    EXPECT_EQ(at.y, c.position.y) << c.cursor.x << "," << c.cursor.y;
  }
}

class TrayCommandTest : public TrayHomeTest {};

// An empty list means that the command reaches neither the bridge nor the main window's recorded
// calls. Posted messages are recorded and stopped by HomeMainDlg, so 225 and 226 change no sign-in
// state between cases.
TEST_F(TrayCommandTest, EachCommandReachesItsReceiver) {
  struct Case {
    UINT id;
    bool signedIn;
    Calls calls;
  } cases[] = {
      {216, false, {"showSettingDlg TabInfo"}},
      {216, true, {"showSettingDlg TabBasic"}},
      {217, true, {"showSettingDlg TabSync"}},
      {222, true, {"showSettingDlg TabInfo"}},
      {219, true, {"noticeList"}},
      {215, true, {}},
      {221, true, {}},
      {225, false, {"posted 3146"}},
      {226, false, {"posted 3150"}},
      {223, true, {"explorer "}},
      {1117, true, {"explorer "}},
  };
  for (const Case& c : cases) {
    Ui([&] { CAccountManager::GetInstance()->SetActiveAccount(c.signedIn ? &m_account : nullptr); });
    // Drops whatever the change of account recorded, so that only the command's own calls are
    // compared.
    m_calls.Take();
    Command(c.id);
    EXPECT_EQ(m_calls.Take(), c.calls) << c.id;
  }
}

TEST_F(TrayCommandTest, WebPagesByLanguageAndDrive) {
  ProgramLogLines::Get().Clear();
  Command(221);
  EXPECT_EQ(ProgramLogLines::Get().Matching("Open Log Transfer Window").size(), 1u);
  OrbTheme& theme = GetThemeInfo();
  (void)theme.GetLanguage();
  Command(220);
  Command(1288);
  Command(224);
  Command(1289);
  const Calls calls = m_calls.Take();
  // Each of the four commands must open exactly one page; the indexing below relies on it.
  ASSERT_EQ(calls.size(), 4u);
  const std::string help = calls[0];
  const int language = theme.GetLanguage();
  EXPECT_NE(help.find(language == 0 ? "/ko/" : language == 2 ? "/ja/" : "/en/"), std::string::npos) << help;
  EXPECT_NE(calls[1].find("/drive/web/share/root"), std::string::npos) << "no private drive: the shared root";
  // 1288 and 224 lead to the same address.
  EXPECT_EQ(calls[2], calls[1]);
  EXPECT_EQ(calls[3].rfind("url ", 0), 0u);
}

TEST_F(TrayCommandTest, PauseAndResumeLogAndReachTheMainWindow) {
  ProgramLogLines::Get().Clear();
  Ui([&] { SignIn(); });
  Command(211);
  EXPECT_TRUE(m_main.IsSyncPaused());
  Command(212);
  EXPECT_FALSE(m_main.IsSyncPaused());
  // Jobs started by the two commands end before the log lines are counted, so a second line from a
  // late job would show.
  m_main.WaitMainJobQueueIdle();
  EXPECT_EQ(ProgramLogLines::Get().Matching("Pause folder sync").size(), 1u);
  EXPECT_EQ(ProgramLogLines::Get().Matching("Resume folder sync").size(), 1u);
}

}  // namespace
