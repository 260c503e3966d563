// bench_tray_menu: the signed-in tray menu from the right click to its
// painted items, with every text asked of the user-interface program's
// stand-in over its pipe, against the same menu with fixed texts, in one run.
//
//   one menu: the entries built (the texts through a new UI manager, so no
//   text comes from its cache, or from a bridge that answers at once), the
//   menu's position computed and every item measured and drawn into a
//   memory DC as the open menu draws them
//
// The stand-in's menu is timed twice: with the manager's text connection
// made before the click by another text, as the program's one manager has
// it by the time of a right click (the target), and with a manager that
// makes its connection within the menu (shown for comparison). Each figure
// is the median of three rounds of 100 menus, the three kinds of menu taking
// turns, each menu timed on its own. Target: the stand-in's menu at most 1.5
// times the fixed one. Exits 1 when it is missed, 2 when the stand-in does
// not come up. With KD_BENCH_DETAIL set it also prints a text's round trip
// over the kept connection and over a new one.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/UIProgramBridge.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Dialogs/Tray/KDClientHomeDlg.h"
#include "NuExplorer/Dialogs/Tray/TrayPopupMenu.h"
#include "NuExplorer/Dialogs/tests/MainWindowTestAccount.h"
#include "NuExplorer/Dialogs/tests/MainWindowTestBridge.h"
#include "NuExplorer/UIManager/UIManager.h"
#include "Platform/MFC/Dc.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/BenchStats.h"
#include "testsupport/Child.h"
#include "testsupport/TempDir.h"

namespace {

constexpr int kMenus = 100;
constexpr int kRounds = 3;
constexpr double kTarget = 1.5;

using Clock = std::chrono::steady_clock;

using testsupport::Median;

class FixedTexts : public IgnoringBridge {
 public:
  CString GetLocalString(const CStringA& key) override { return CString(key) + u" text"; }
};

// One menu: built, placed, every item measured and drawn.
void OneMenu(CPCClientHomeDlg* home) {
  POINT cursor{900, 700};
  CTrayPopupMenu menu(home, &cursor);
  if (!menu.Build()) return;
  menu.ComputePosition();
  CDC dc;
  dc.CreateCompatibleDC(nullptr);
  CBitmap bitmap;
  CClientDC screen(nullptr);
  bitmap.CreateCompatibleBitmap(&screen, 400, 60);
  CBitmap* old = dc.SelectObject(&bitmap);
  for (const auto& record : menu.m_menu.m_items) {
    MEASUREITEMSTRUCT measure{ODT_MENU, 0, static_cast<UINT>(record->nCommandId), 0, 0,
                              reinterpret_cast<ULONG_PTR>(record.get())};
    menu.m_menu.MeasureItem(&measure);
    DRAWITEMSTRUCT draw{};
    draw.CtlType = ODT_MENU;
    draw.itemID = static_cast<UINT>(record->nCommandId);
    draw.itemAction = ODA_DRAWENTIRE;
    draw.hDC = dc.m_hDC;
    draw.rcItem = RECT{0, 0, static_cast<LONG>(measure.itemWidth), static_cast<LONG>(measure.itemHeight)};
    draw.itemData = reinterpret_cast<ULONG_PTR>(record.get());
    menu.m_menu.DrawItem(&draw);
  }
  dc.SelectObject(old);
}

}  // namespace

int main() {
  testsupport::TempDir runtime{"kd-bench-menu"};
  testsupport::TempDir programs{"kd-bench-menu-programs"};
  ::chmod(runtime.Path().c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
  std::filesystem::create_symlink(KD_UI_PROGRAM, programs.File("KelmoDrive_UI"));
  std::ofstream(runtime.File("strings.json"))
      << R"({"ID_TRAY_CONFIGURATION_ORBDRIVE":"Settings","IDS_SYNC_TAB_MENU_SYNCSETTING":"Sync settings",)"
      << R"("IDS_PAUSE_SYNC":"Pause sync","IDS_TITLE_NOTICE":"Notices","hybrid_helpcenter":"Help",)"
      << R"("ID_TRAY_VERSIONINFO_ORBDRIVE":"Version","ID_TRAY_LOGOUT_ORBDRIVE":"Sign out",)"
      << R"("systray_menu_quitexp":"Quit"})";
  testsupport::Child program;
  if (!program.Start({.argv = {KD_UI_PROGRAM, "--strings", runtime.File("strings.json")}, .readyText = "serving\n"})) {
    std::fprintf(stderr, "the stand-in did not come up: %s\n", program.Describe().c_str());
    return 2;
  }
  const CString folder(Platform::FromNativePath(programs.Path()).c_str());

  FixedTexts fixed;
  UIProgram::SetBridge(&fixed);
  CDevAvizeMainDlg main;
  CPCClientHomeDlg home(&main);
  if (!home.Create(CPCClientHomeDlg::kTemplateId, nullptr)) return 2;
  MainWindowTestAccount account(u"key-ann", u"ann");
  CAccountManager::GetInstance()->SetActiveAccount(&account);

  {
    CUIManager probe(folder);
    UIProgram::SetBridge(&probe);
    if (probe.GetLocalString("IDS_PAUSE_SYNC") != CString(u"Pause sync")) {
      std::fprintf(stderr, "the stand-in does not answer its texts\n");
      return 2;
    }
  }

  const auto since = [](Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  if (std::getenv("KD_BENCH_DETAIL")) {
    CUIManager kept(folder);
    (void)kept.GetLocalString("IDS_APP_NAME");
    auto start = Clock::now();
    for (int i = 0; i < 20; ++i) (void)kept.GetLocalString("IDS_PAUSE_SYNC" + std::to_string(i));
    const double overKept = since(start) / 20;
    start = Clock::now();
    for (int i = 0; i < 20; ++i) (void)CUIManager(folder).GetLocalString("IDS_PAUSE_SYNC");
    std::printf("a text over the kept connection %.3f ms, over a new one %.3f ms\n", overKept, since(start) / 20);
  }
  std::vector<double> standIn, newConnection, fixedRuns;
  for (int round = 0; round < kRounds; ++round) {
    double warm = 0, cold = 0, fixedTime = 0;
    for (int i = 0; i < kMenus; ++i) {
      {
        CUIManager manager(folder);  // an empty text cache: every text over the pipe
        (void)manager.GetLocalString("IDS_APP_NAME");
        UIProgram::SetBridge(&manager);
        const auto start = Clock::now();
        OneMenu(&home);
        warm += since(start);
        UIProgram::SetBridge(&fixed);
      }
      {
        CUIManager manager(folder);
        UIProgram::SetBridge(&manager);
        const auto start = Clock::now();
        OneMenu(&home);
        cold += since(start);
        UIProgram::SetBridge(&fixed);
      }
      const auto start = Clock::now();
      OneMenu(&home);
      fixedTime += since(start);
    }
    standIn.push_back(warm / kMenus);
    newConnection.push_back(cold / kMenus);
    fixedRuns.push_back(fixedTime / kMenus);
  }
  CAccountManager::GetInstance()->SetActiveAccount(nullptr);
  home.DestroyWindow();
  UIProgram::SetBridge(nullptr);
  program.Stop();

  const double a = Median(standIn), b = Median(fixedRuns), c = Median(newConnection);
  const double ratio = b > 0 ? a / b : 0;
  std::printf("bench_tray_menu: texts from the stand-in %.3f ms per menu, fixed texts %.3f ms, ratio %.2f (target <= %.1f); "
              "with the connection made in the menu %.3f ms, ratio %.2f\n",
              a, b, ratio, kTarget, c, b > 0 ? c / b : 0);
  return ratio <= kTarget ? 0 : 1;
}
