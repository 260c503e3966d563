// The signed-in devices dialog with three devices on a virtual X display,
// kept as "devices-three.png": three framed cards with their sign-out buttons.
#include <gtest/gtest.h>

#include <vector>

#include "controls/OrbTheme.h"
#include "controls/tests/Scripted.h"
#include "NuExplorer/Dialogs/DeviceManage/DeviceManageDlg.h"
#include "Platform/Gdi/Capture.h"
#include "Platform/X11/X11.h"
#include "Platform/X11/tests/Desktop.h"
#include "Platform/X11/tests/ScreenRead.h"
#include "testsupport/ScopedEnv.h"

namespace {

// Repaints the window and, after it, every window inside it, the lowest
// of the siblings first.
void RepaintTree(HWND window) {
  ::InvalidateRect(window, nullptr, TRUE);
  ::UpdateWindow(window);
  std::vector<HWND> children;
  for (HWND child = ::GetWindow(window, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
    children.push_back(child);
  for (auto it = children.rbegin(); it != children.rend(); ++it) RepaintTree(*it);
}

class ThreeDevices : public NotifyInterface {
 public:
  ThreeDevices() : NotifyInterface(u"shot") {}
  int Connect(const CAccountData&) override { return 0; }
  int Disconnect() override { return 0; }
  int KickoutExceptMe() override { return 0; }
  int Kickout(const NotifyLoginData&) override { return 0; }
  NotifyLoginListResult GetLoginList() override {
    NotifyLoginListResult result;
    for (int i = 0; i < 3; ++i)
      result.loginList.push_back({"192.168.0." + std::to_string(10 + i), 0, "2026-12-19T05:03:00+00:00", 0,
                                  "key-" + std::to_string(i)});
    return result;
  }
  bool IsSessionOf(const NotifyLoginData&) override { return false; }
};

TEST(DeviceScreenshot, ThreeDevices) {
  X11Test::Desktop desktop(800, 700);
  ASSERT_TRUE(desktop.ready()) << desktop.Describe();
  testsupport::ScopedEnv zone("TZ", "Asia/Seoul");
  const float saved = GetThemeInfo().m_fDpiScale;
  GetThemeInfo().m_fDpiScale = 1.0f;
  ctest::Scripted<CDeviceManageDlg> dialog(std::make_shared<ThreeDevices>(), false);
  Platform::Pixels shot;
  bool took = false;
  dialog.script = [&](ctest::Scripted<CDeviceManageDlg>& d) {
    ctest::Pump();
    RepaintTree(d.m_hWnd);
    ctest::Pump();
    took = X11Test::ReadWindow(desktop.display(), d.m_hWnd, &shot);
    d.EndDialog(IDCANCEL);
  };
  dialog.DoModal();
  GetThemeInfo().m_fDpiScale = saved;
  ASSERT_TRUE(took);
  EXPECT_TRUE(Platform::SavePng(shot, "devices-three.png"));
  EXPECT_EQ(shot.width, 420);
  EXPECT_EQ(shot.height, 383);
  // Each card's frame crosses the column at x 25 + 185 on its top edge.
  const COLORREF background = GetThemeInfo().GetColor(2);
  for (int top : {99, 99 + 88, 99 + 176}) {
    int ink = 0;
    for (int y = top - 1; y <= top + 2; ++y) ink += shot.At(25 + 185, y) != background;
    EXPECT_GT(ink, 0) << top;
  }
}

}  // namespace
