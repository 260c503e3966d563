// The notice balloon on the headless window back end: how often a kind may
// come (on an injected clock), the text's lines, the clicks' messages, and
// balloons stacked above each other.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "NuCommon/MainWindow.h"
#include "NuExplorer/Notify/OrbPopupControl.h"
#include "NuExplorer/Notify/OrbPopupManager.h"
#include "NuExplorer/Notify/OrbPopupTheme.h"
#include "Platform/Gdi.h"
#include "Platform/Window.h"
#include "Platform/Window/MessageQueue.h"

namespace {

// Leaves everything to the default handling. The balloons' posts don't pass through here, as
// TakePosted removes them from the queue without dispatching them.
LRESULT Quiet(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

class Balloons : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Quiet;
    wc.lpszClassName = u"KdBalloonMain";
    RegisterClassExW(&wc);
    // A message-only window: it is never visible and serves as the address the clicks post to.
    main = CreateWindowExW(0, u"KdBalloonMain", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(main, nullptr);
    NuUtility::SetMainWindow(main);
  }
  void TearDown() override {
    // The manager goes while the main window still exists, and the window is unregistered before
    // it is destroyed, so nothing is left that could post to a dead handle.
    manager.reset();
    NuUtility::SetMainWindow(nullptr);
    DestroyWindow(main);
  }
  struct Posted {
    UINT message;
    CString text;
  };
  // Each message may carry a heap-allocated CString in lParam, which belongs to the receiver: the
  // text is copied out and the original deleted here. The filter on the main window leaves the
  // balloons' own messages in the queue.
  std::vector<Posted> TakePosted() {
    std::vector<Posted> out;
    MSG msg{};
    while (PeekMessageW(&msg, main, 0, 0, PM_REMOVE)) {
      auto* text = reinterpret_cast<CString*>(msg.lParam);
      out.push_back({msg.message, text ? *text : CString()});
      delete text;
    }
    return out;
  }

  HWND main = nullptr;
  std::int64_t now = 1000;
  // The clock function reads the member at each call, so setting now moves the manager's time. The
  // manager is declared after now and is therefore destroyed before it.
  std::unique_ptr<COrbPopupManager> manager = std::make_unique<COrbPopupManager>(1.5f, [this] { return now; });
};

TEST_F(Balloons, AKindComesAgainOnlyAfterItsForbiddenTime) {
  struct Step {
    std::int64_t at;
    int kind;
    int forbidden;
    bool shown;
  } steps[] = {
      {1000, 5, 60, true},
      {1030, 5, 60, false},  // 30 s later
      {1061, 5, 60, true},   // 61 s after the first: shown, the limit starts again
      {1091, 5, 60, false},
      {1121, 5, 60, true},
      {1000, 6, 0, true},  // never limited
      {1000, 6, 0, true},
      {1001, 6, 0, true},
      {1001, -1, 60, true},  // no kind, no limit
      {1001, -1, 60, true},
  };
  for (const Step& step : steps) {
    // A refused attempt doesn't extend the limit: 1061 is 61 s after the balloon at 1000 but only
    // 31 s after the refusal at 1030. Exactly 60 s is enough, as 1121 against 1061 shows.
    now = step.at;
    EXPECT_EQ(manager->ShowPopup(u"text", u"", step.kind, step.forbidden) != nullptr, step.shown)
        << step.kind << " at " << step.at;
  }
}

TEST_F(Balloons, ATextOfFiveLinesShowsFourEndingInDots) {
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT font = CreateFontW(-16, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 0, u"Inter");
  SelectObject(dc, font);
  const int width = 253;
  CString line;
  SIZE size{};
  while (GetTextExtentPoint32W(dc, line.GetString(), line.GetLength(), &size) && size.cx < width) line += u"m";
  // One copy of the line is at least as wide as the limit, so five copies without a space need
  // five lines or more and have to be broken inside a word.
  CString five;
  for (int i = 0; i < 5; ++i) five += line;
  const std::vector<CString> lines = BreakBalloonText(dc, five, width);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines.back().Right(3) == u"...");
  for (const CString& l : lines) {
    GetTextExtentPoint32W(dc, l.GetString(), l.GetLength(), &size);
    // Holds for the last line too, so the dots must fit within the width and not be added beyond
    // it.
    EXPECT_LE(size.cx, width);
  }
  const std::vector<CString> one = BreakBalloonText(dc, u"short", width);
  EXPECT_EQ(one, std::vector<CString>{CString(u"short")});
  // The font is still selected into the context, so the context has to go first.
  DeleteDC(dc);
  DeleteObject(font);
}

TEST_F(Balloons, ClicksPostTheirKindsMessage) {
  struct Case {
    int kind;
    UINT message;  // 0: none
    const char16_t* text;
  } cases[] = {
      {1, 2226, u""},          {4, 3142, u"\\My Drive\\Docs"}, {16, 3142, u"\\My Drive\\Docs"},
      {17, 3143, u"https://x"}, {15, 3144, u""},               {18, 3145, u""},
      {21, 3147, u""},         {2, 0, u""},                    {0, 0, u""},
  };
  for (const Case& c : cases) {
    // Every kind gets a link, so an empty expected text proves that the kind doesn't pass its link
    // on.
    const CString link = c.message == 3143 ? CString(u"https://x") : CString(u"\\My Drive\\Docs");
    COrbPopupControl* balloon = manager->ShowPopup(u"text", link, c.kind, 0);
    ASSERT_NE(balloon, nullptr);
    balloon->Click(CPoint(100, 30));
    // The control is still read after its window is gone, so a click must not delete the object at
    // once.
    EXPECT_EQ(balloon->GetSafeHwnd(), nullptr) << "closed";
    const std::vector<Posted> posted = TakePosted();
    if (c.message == 0) {
      EXPECT_TRUE(posted.empty()) << c.kind;
      continue;
    }
    ASSERT_EQ(posted.size(), 1u) << c.kind;
    EXPECT_EQ(posted[0].message, c.message) << c.kind;
    EXPECT_EQ(posted[0].text, CString(c.text)) << c.kind;
  }
  // Inside the close button's ellipse a click posts nothing; at the corner
  // of its box, outside the ellipse, it is a click on the balloon.
  struct Point {
    CPoint at;
    size_t posted;
  } points[] = {{{337, 30}, 0}, {{333, 27}, 0}, {{342, 34}, 0}, {{331, 24}, 1}, {{344, 37}, 1}};
  // Kind 1 posts when its body is clicked, so the count tells the button from the body; both close
  // the balloon. Measured from (337,30), the points (333,27) and (342,34) are 5 and about 6.4 away
  // and hit the button, while the corners are about 8.5 and 9.9 away and miss it.
  for (const Point& p : points) {
    COrbPopupControl* balloon = manager->ShowPopup(u"text", u"", 1, 0);
    balloon->Click(p.at);
    EXPECT_EQ(balloon->GetSafeHwnd(), nullptr);
    EXPECT_EQ(TakePosted().size(), p.posted) << p.at.x << "," << p.at.y;
  }
}

TEST_F(Balloons, ASecondBalloonStacksAboveTheFirst) {
  // A forbidden time of 0 lets three balloons of one kind come in a row.
  COrbPopupControl* first = manager->ShowPopup(u"one", u"", 3, 0);
  COrbPopupControl* second = manager->ShowPopup(u"two", u"", 3, 0);
  ASSERT_TRUE(first && second);
  RECT a, b;
  GetWindowRect(first->GetSafeHwnd(), &a);
  GetWindowRect(second->GetSafeHwnd(), &b);
  EXPECT_EQ(a.bottom - a.top, manager->BalloonSize().cy);
  EXPECT_EQ(b.left, a.left);
  // The gap scales with the manager and is cut to whole pixels: 5 times 1.5 is 7.5, so 7.
  EXPECT_EQ(a.top - b.top, manager->BalloonSize().cy + static_cast<LONG>(5 * 1.5f));
  EXPECT_EQ(a.right - a.left, 540);
  first->Close();
  // The second balloon is still open, yet the third fills the free place below it instead of
  // stacking on top.
  COrbPopupControl* third = manager->ShowPopup(u"three", u"", 3, 0);
  RECT c;
  GetWindowRect(third->GetSafeHwnd(), &c);
  EXPECT_EQ(c.top, a.top) << "the place the first left";
}

}  // namespace
