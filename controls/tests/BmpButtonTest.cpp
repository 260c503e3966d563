// The image button: the image of each state with its fallbacks, clicks
// inside and beside the clickable area, double clicks, and the scale.
#include <gtest/gtest.h>

#include "controls/OrbBmpButton.h"
#include "ControlHost.h"
#include "ImageFixtures.h"

namespace {

// The fixture images are told apart by colour: red, green, blue and grey for the normal default,
// click, hover and disable images, yellow and cyan for the checked default and click ones. White
// is what shows where no image is drawn.
constexpr COLORREF kRed = RGB(255, 0, 0), kGreen = RGB(0, 255, 0), kBlue = RGB(0, 0, 255),
                   kGrey = RGB(128, 128, 128), kYellow = RGB(255, 255, 0), kCyan = RGB(0, 255, 255),
                   kWhite = RGB(255, 255, 255);

// A button that creates its window in the constructor as a child of the host, with id 3001. The
// host has to be declared first so that it outlives the button.
class Button : public COrbBmpButton {
 public:
  Button(ctest::ControlHost& host, DWORD style = 0, CRect rect = CRect(20, 20, 40, 40)) {
    Create(_T(""), WS_CHILD | WS_VISIBLE | BS_OWNERDRAW | style, rect, &host, 3001);
  }
  void LoadFixtures(const ctest::ImageFixtures& files, bool checkedSet) {
    LoadStateImages(files.Path("state-default.png"), files.Path("state-click.png"), files.Path("state-hover.png"),
                    files.Path("state-disable.png"));
    // The two absent files leave the checked hover and disable images unloaded, which the fallback
    // cases rely on.
    if (checkedSet)
      LoadCheckedStateImages(files.Path("checked-default.png"), files.Path("checked-click.png"),
                             files.Path("absent.png"), files.Path("absent.png"));
  }
  // What DrawItem paints for an item state, at (x, y).
  COLORREF Drawn(UINT state, int x = 5, int y = 5) {
    // Calling DrawItem directly on a canvas avoids waiting for a paint message and lets a test
    // choose the item state freely.
    ctest::Canvas canvas(20, 20);
    DRAWITEMSTRUCT item{ODT_BUTTON, 3001, 0, ODA_DRAWENTIRE, state, m_hWnd, canvas.dc, {0, 0, 20, 20}, 0};
    DrawItem(&item);
    return canvas.Read().At(x, y);
  }
};

TEST(OrbBmpButton, ImageOfEachStateWithFallbacks) {
  ctest::ControlHost host;
  ctest::ImageFixtures files;
  struct Case {
    bool checkedSet;
    int checked, hover;
    UINT state;
    COLORREF image;
  } cases[] = {
      {true, 0, 0, 0, kRed},
      {true, 0, 1, 0, kBlue},
      {true, 0, 1, ODS_SELECTED, kGreen},
      {true, 0, 0, ODS_SELECTED | ODS_DISABLED, kGreen},  // pressed wins over disabled
      {true, 0, 0, ODS_DISABLED, kGrey},
      {true, 0, 1, ODS_DISABLED, kGrey},
      {true, 1, 0, 0, kYellow},
      {true, 1, 0, ODS_SELECTED, kCyan},
      {true, 1, 1, 0, kYellow},             // no checked hover image: the checked default
      {true, 1, 0, ODS_DISABLED, kYellow},  // no checked disable image either
      {false, 1, 1, 0, kBlue},              // no checked set: the normal one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "set " << c.checkedSet << " checked " << c.checked << " hover " << c.hover
                                    << " state " << c.state);
    // A fresh button for each case keeps the checked and hover flags of one from reaching the
    // next.
    Button button(host);
    button.LoadFixtures(files, c.checkedSet);
    button.m_bChecked = c.checked;
    button.m_bHover = c.hover;
    EXPECT_EQ(button.Drawn(c.state), c.image);
  }
  Button empty(host);
  // A back colour other than white, so the white read below cannot have come from it.
  empty.m_crBack = RGB(10, 10, 10);
  EXPECT_EQ(empty.Drawn(0), kWhite) << "no default image: a white rectangle";
  Button overridden(host);
  COrbImage hover;
  hover.Load(files.Path("checked-click.png"));
  overridden.LoadFixtures(files, false);
  // Index 2 is the hover image, as in the loading order default, click, hover, disable. The normal
  // set alone would give blue here.
  overridden.m_pStateImages[2] = &hover;
  overridden.m_bHover = 1;
  EXPECT_EQ(overridden.Drawn(0), kCyan) << "an override replaces its own image";
}

TEST(OrbBmpButton, ClicksInsideToggleAndReportReleasesOutsideDoNot) {
  ctest::ControlHost host;
  ctest::ImageFixtures files;
  Button button(host);
  button.LoadFixtures(files, true);
  // Pressed inside, released outside: nothing.
  ctest::ClickAt(button, CPoint(5, 5), true, false);
  // The button is 20 x 20, so (60, 60) lies well outside it.
  ctest::ClickAt(button, CPoint(60, 60), false, true);
  // Notifications may still be queued, so the queue is emptied before anything is counted.
  ctest::Drain();
  EXPECT_EQ(button.m_bChecked, 0);
  EXPECT_EQ(host.Count(2125), 0u);
  EXPECT_EQ(host.Count(WM_COMMAND), 0u);
  // A click inside: 2125 with the id and the button, then BN_CLICKED.
  ctest::ClickAt(button, CPoint(5, 5));
  ctest::Drain();
  EXPECT_EQ(button.m_bChecked, 1);
  // An assertion rather than an expectation, because the next lines index the first two messages.
  ASSERT_EQ(host.Messages(), (std::vector<UINT>{2125, WM_COMMAND}));
  EXPECT_EQ(host.seen[0].wParam, 3001u);
  // The message carries the address of the C++ object, not the window handle.
  EXPECT_EQ(host.seen[0].lParam, reinterpret_cast<LPARAM>(&button));
  EXPECT_EQ(HIWORD(host.seen[1].wParam), BN_CLICKED);
  // A double click counts twice.
  host.seen.clear();
  ctest::ClickAt(button, CPoint(6, 6));
  // Two quick clicks at the same point form a double click. The flag was 1 after the earlier
  // click, so it goes to 0 and back to 1; a swallowed second click would leave 0.
  ctest::ClickAt(button, CPoint(6, 6));
  ctest::Drain();
  EXPECT_EQ(button.m_bChecked, 1) << "toggled twice";
  EXPECT_EQ(host.Count(2125), 2u);
  // Presses inside the clickable area are not passed on to the parent.
  EXPECT_EQ(host.Count(WM_LBUTTONDOWN), 0u);
}

TEST(OrbBmpButton, ClickBesideTheImageAndTextGoesToTheParent) {
  ctest::ControlHost host;
  ctest::ImageFixtures files;
  Button button(host, BS_LEFT, CRect(20, 20, 220, 40));
  button.LoadFixtures(files, false);
  // Loading the images can size the button to its image, as the scale test shows, so the 200 pixel
  // width is set again to leave space beside the text.
  button.SetWindowPos(nullptr, 0, 0, 200, 20, SWP_NOMOVE | SWP_NOZORDER);
  button.SetText(_T("Keep me signed in"));
  // The clickable area ends 5 pixels past the image and text together. Below 190, the click at
  // area + 5 still falls inside the 200 pixel window, so it is the button that receives it and
  // hands it on.
  const int area = button.m_nImageWidth + button.m_nTextWidth + 5;
  ASSERT_LT(area, 190);
  ctest::ClickAt(button, CPoint(area + 5, 10));
  ctest::Drain();
  ASSERT_EQ(host.Count(WM_LBUTTONDOWN), 1u);
  // The position arrives as the button received it, not converted to the parent's coordinates.
  EXPECT_EQ(host.seen[0].lParam, MAKELPARAM(area + 5, 10));
  EXPECT_EQ(host.Count(2125), 0u);
  EXPECT_EQ(button.m_bChecked, 0);
}

TEST(OrbBmpButton, ScaleDrawsAndSizesTheImageLarger) {
  ctest::ControlHost host;
  ctest::ImageFixtures files;
  Button button(host);
  // Set before loading, since the client size checked below comes from loading the images at this
  // scale: 20 x 1.5 = 30.
  button.m_fScale = 1.5f;
  button.LoadFixtures(files, false);
  CRect rect;
  button.GetClientRect(&rect);
  EXPECT_EQ(rect.Size(), CSize(30, 30));
  // Larger than the scaled image, so (29, 29) reads its last pixel and (30, 30) the first one
  // beyond it.
  ctest::Canvas canvas(40, 40);
  DRAWITEMSTRUCT item{ODT_BUTTON, 3001, 0, ODA_DRAWENTIRE, 0, button.m_hWnd, canvas.dc, {0, 0, 40, 40}, 0};
  button.DrawItem(&item);
  const Platform::Pixels pixels = canvas.Read();
  EXPECT_EQ(pixels.At(29, 29), kRed);
  EXPECT_EQ(pixels.At(30, 30), kWhite);
  Button late(host);
  // The constructor has already made a window, so it is destroyed to reach the state without one.
  late.DestroyWindow();
  late.SetText(_T("no window"));
  EXPECT_TRUE(late.m_strText.IsEmpty()) << "SetText before the window exists does nothing";
}

}  // namespace
