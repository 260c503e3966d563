// The tray kit's pop-up: its fade in, show time and fade out, its theme and
// items on screen, and clicks on it.
#include <gtest/gtest.h>

#include <cairo.h>

#include <functional>
#include <vector>

#include "Platform/Gdi/tests/SolidPng.h"
#include "Platform/Gdi.h"
#include "Platform/Gdi/Capture.h"
#include "Platform/Tray/Popup.h"
#include "Platform/Window.h"
#include "Platform/Window/Layered.h"
#include "Platform/Window/tests/PumpUntil.h"

namespace {

// Drives real pop-up windows through the message loop: one test samples the alpha over a whole
// fade cycle, the other compares captured pixels with a known theme colour and sends mouse input
// to an item. PumpUntil has to run for timers and clicks to take effect, so state is checked after
// it, or straight after Show for the starting values. BodyTheme and RedPng supply the flat colours
// that the pixel checks expect.
constexpr COLORREF kBody = RGB(240, 200, 160);

using WindowTest::PumpUntil;

std::unique_ptr<Gdiplus::Image> RedPng() {
  const std::string png = Platform::Testing::SolidPng(8, 8, 1, 0, 0);
  // The stream takes its own copy of the bytes, so png may end with this function. The Release
  // below gives up just this function's reference; the image keeps the stream for as long as it
  // needs it.
  IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(png.data()), static_cast<UINT>(png.size()));
  auto image = std::make_unique<Gdiplus::Image>(stream);
  stream->Release();
  return image;
}

class BodyTheme : public CXTPPopupThemeMSN {
 public:
  void DrawBackground(CDC* dc, CXTPPopupControl*, const RECT& client) override {
    HBRUSH brush = CreateSolidBrush(kBody);
    FillRect(dc->GetSafeHdc(), &client, brush);
    DeleteObject(brush);
  }
};

// A pop-up that notes its clicks after the kit's own handling, and closes.
class ClickedPopup : public CXTPPopupControl {
 public:
  std::vector<CPoint> clicks;

 protected:
  void OnLButtonDown(UINT flags, CPoint point) {
    // The message map calls this handler in place of the kit's, so the kit's has to be called
    // explicitly. It may already have closed the pop-up; the object itself lives on, so noting the
    // point and closing again still work.
    CXTPPopupControl::OnLButtonDown(flags, point);
    clicks.push_back(point);
    Close();
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(ClickedPopup, CXTPPopupControl)
ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

TEST(Popup, FadesInShowsFadesOutAndCloses) {
  CXTPPopupControl popup;
  popup.SetPopupAnimation(kPopupAnimationFade);
  popup.SetTransparency(225);
  popup.SetShowDelay(60);
  popup.SetAnimateDelay(40);
  popup.SetPopupSize({100, 50});
  popup.SetPopupPos({300, 200});
  ASSERT_TRUE(popup.Show(nullptr));
  EXPECT_EQ(popup.GetPopupState(), kPopupExpanding);
  EXPECT_EQ(popup.GetCurrentAlpha(), 0);
  EXPECT_NE(GetWindowLongPtrW(popup.GetSafeHwnd(), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  RECT rect;
  GetWindowRect(popup.GetSafeHwnd(), &rect);
  EXPECT_EQ(rect.left, 300);
  EXPECT_EQ(rect.bottom - rect.top, 50);

  // Every alpha the window is given, by state.
  std::vector<std::pair<int, BYTE>> seen;
  // The condition is evaluated again and again while messages are handled, so it doubles as the
  // sampler. Once closed there is no window to ask, hence the handle check, and the last sample
  // comes from the fade out.
  ASSERT_TRUE(PumpUntil([&] {
    if (popup.GetSafeHwnd()) {
      BYTE alpha = 0;
      GetLayeredWindowAttributes(popup.GetSafeHwnd(), nullptr, &alpha, nullptr);
      seen.emplace_back(popup.GetPopupState(), alpha);
    }
    return popup.GetPopupState() == kPopupClosed;
  }));
  EXPECT_EQ(popup.GetSafeHwnd(), nullptr);
  BYTE highest = 0;
  int last = kPopupExpanding;
  BYTE previous = 0;
  for (const auto& [state, alpha] : seen) {
    // Compares the enumerators as numbers, so it relies on expanding, showing and collapsing
    // having rising values. previous carries over between states: the first collapsing sample is
    // compared with the 225 of the showing state.
    EXPECT_GE(state, last) << "states run in order";
    if (state == kPopupExpanding) EXPECT_GE(alpha, previous);
    if (state == kPopupShowing) EXPECT_EQ(alpha, 225);
    if (state == kPopupCollapsing) EXPECT_LE(alpha, previous);
    highest = std::max(highest, alpha);
    last = state;
    previous = alpha;
  }
  EXPECT_EQ(highest, 225) << "never above its transparency";
  EXPECT_EQ(last, kPopupCollapsing) << "it faded out";
}

TEST(Popup, ThemeAndItemsAreDrawnAndTheCloseItemCloses) {
  ClickedPopup popup;
  popup.SetPopupAnimation(kPopupAnimationNone);
  // Long enough that the pop-up does not close by itself before the click.
  popup.SetShowDelay(60000);
  popup.SetPopupSize({120, 60});
  popup.SetPopupPos({100, 100});
  popup.SetTheme(std::make_unique<BodyTheme>());
  popup.AddItem(std::make_unique<CXTPPopupItem>(RECT{10, 10, 42, 42}, RedPng()));
  popup.AddItem(std::make_unique<CXTPPopupItem>(RECT{100, 5, 114, 19}, RedPng(), kPopupCloseItem));
  ASSERT_TRUE(popup.Show(nullptr));
  EXPECT_EQ(popup.GetCurrentAlpha(), 255) << "no fade";
  UpdateWindow(popup.GetSafeHwnd());
  Platform::Pixels shot;
  ASSERT_TRUE(Platform::CaptureWindow(popup.GetSafeHwnd(), false, &shot));
  EXPECT_EQ(shot.At(5, 5), kBody);
  // This point is 10 pixels into the item's rectangle, beyond the image's own 8, so it also shows
  // that the image is drawn larger to fill the item.
  EXPECT_EQ(shot.At(20, 20), RGB(255, 0, 0));
  EXPECT_EQ(shot.At(50, 50), kBody);
  EXPECT_EQ(popup.HitTest({105, 10})->GetID(), kPopupCloseItem);
  EXPECT_EQ(popup.HitTest({60, 50}), nullptr);

  // A click on the close item: the kit closes, the derived handler still runs.
  Platform::Input::MoveMouse({100 + 105, 100 + 10});
  Platform::Input::PressButton(VK_LBUTTON, true);
  Platform::Input::PressButton(VK_LBUTTON, false);
  ASSERT_TRUE(PumpUntil([&] { return !popup.clicks.empty(); }));
  EXPECT_EQ(popup.clicks[0], CPoint(105, 10));
  EXPECT_EQ(popup.GetPopupState(), kPopupClosed);
  EXPECT_TRUE(popup.Show(nullptr)) << "shown again after closing";
  popup.Close();
}

}  // namespace
