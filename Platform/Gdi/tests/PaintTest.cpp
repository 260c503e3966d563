// Pixels drawn through the window and memory DCs of the headless back end.
#include <gtest/gtest.h>

#include <functional>

#include "Platform/Gdi.h"
#include "Platform/Gdi/Capture.h"
#include "Platform/Gdi/tests/SkinFrame.h"
#include "Platform/Window.h"

namespace {

// A popup whose erase and paint run the test's drawing; a border of two
// pixels lies outside its client area.
class PaintWindow {
 public:
  using Draw = std::function<void(HWND, HDC)>;
  // Shows and updates the window before returning, so the first erase has already run. Only one
  // PaintWindow may live at a time, since Proc finds it through Current().
  explicit PaintWindow(Draw erase, int width = 120, int height = 80) {
    // A class name can be registered once in a process, so the result is kept for the later
    // windows.
    static bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &PaintWindow::Proc;
      wc.lpszClassName = u"GdiPaintTest";
      return RegisterClassExW(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    // Instance and drawing are set before CreateWindowExW, which already sends messages to Proc
    // while it runs.
    Current() = this;
    m_erase = std::move(erase);
    m_window = CreateWindowExW(0, u"GdiPaintTest", u"", WS_POPUP, 10, 10, width, height, nullptr, nullptr, nullptr,
                               nullptr);
    ShowWindow(m_window, SW_SHOW);
    UpdateWindow(m_window);
  }
  ~PaintWindow() {
    // The window goes first, so messages sent during its destruction still find the instance.
    DestroyWindow(m_window);
    Current() = nullptr;
  }
  HWND handle() const { return m_window; }
  int erases = 0;

 private:
  // A window procedure gets no object pointer, so the live instance is kept in this static.
  static PaintWindow*& Current() {
    static PaintWindow* current = nullptr;
    return current;
  }
  static LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    PaintWindow* self = Current();
    if (message == WM_NCCALCSIZE) {
      // With wParam set, lParam points to NCCALCSIZE_PARAMS and the first rectangle counts;
      // otherwise it points to a plain RECT. Taking two pixels off each side turns 120 x 80 into a
      // 116 x 76 client area.
      RECT* r = wParam ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam)->rgrc[0] : reinterpret_cast<RECT*>(lParam);
      *r = {r->left + 2, r->top + 2, r->right - 2, r->bottom - 2};
      return 0;
    }
    // Without a drawing the message goes to DefWindowProcW, which fills nothing because the class
    // has no background brush.
    if (message == WM_ERASEBKGND && self && self->m_erase) {
      ++self->erases;
      self->m_erase(window, reinterpret_cast<HDC>(wParam));
      // Nonzero says that the background is erased.
      return 1;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }
  Draw m_erase;
  HWND m_window = nullptr;
};

// Captures the client area alone, so (0, 0) is its corner and not that of the border.
Platform::Pixels Client(HWND window) {
  Platform::Pixels pixels;
  EXPECT_TRUE(Platform::CaptureWindow(window, false, &pixels));
  return pixels;
}

constexpr COLORREF kFrame = RGB(50, 50, 50);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kFill = RGB(10, 200, 30);

}  // namespace

TEST(GdiPaint, SkinnedFrameOnEraseAndNonClientFillLeavesClientAlone) {
  constexpr int kCaption = 30;
  PaintWindow window([](HWND hwnd, HDC dc) { Platform::Testing::PaintSkinFrame(hwnd, dc, kFrame, kFill, kCaption); });
  const Platform::Pixels before = Client(window.handle());
  ASSERT_EQ(before.width, 116);
  ASSERT_EQ(before.height, 76);
  EXPECT_EQ(window.erases, 1);
  struct Probe {
    int x, y;
    COLORREF colour;
  };
  // The frame is the outermost pixel on each side. With a caption of 30 the white band covers rows
  // 1 to 28, so row 29 already shows the fill.
  const Probe probes[] = {
      {0, 0, kFrame},       {115, 0, kFrame},       {0, 75, kFrame},  {115, 75, kFrame}, {60, 0, kFrame},
      {0, 40, kFrame},      {1, 1, kWhite},         {114, 28, kWhite}, {60, 29, kFill},  {1, 74, kFill},
      {114, 74, kFill},
  };
  for (const Probe& p : probes) EXPECT_EQ(before.At(p.x, p.y), p.colour) << p.x << "," << p.y;

  // The non-client paint: the whole window white, the client area excluded.
  HDC dc = GetWindowDC(window.handle());
  ASSERT_NE(dc, nullptr);
  RECT windowRect;
  GetWindowRect(window.handle(), &windowRect);
  // A window DC counts from the window's corner, so the screen rectangle is moved to (0, 0).
  const RECT whole{0, 0, windowRect.right - windowRect.left, windowRect.bottom - windowRect.top};
  // What is left is a ring two pixels wide, which no single rectangle describes.
  EXPECT_EQ(ExcludeClipRect(dc, 2, 2, whole.right - 2, whole.bottom - 2), COMPLEXREGION);
  FillRect(dc, &whole, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  SelectClipRgn(dc, nullptr);
  ReleaseDC(window.handle(), dc);

  Platform::Pixels outer;
  ASSERT_TRUE(Platform::CaptureWindow(window.handle(), true, &outer));
  EXPECT_EQ(outer.At(0, 0), kWhite);
  EXPECT_EQ(outer.At(119, 79), kWhite);
  // Column 1 is the last one of the left border; the client area starts at column 2.
  EXPECT_EQ(outer.At(1, 40), kWhite);
  // Every client pixel is compared, so a fill that reached past the clip at any place would show.
  EXPECT_EQ(Client(window.handle()).argb, before.argb);
}

TEST(GdiPaint, BeginPaintClipsToTheUpdateRectangle) {
  PaintWindow window(nullptr);
  HDC dc = GetDC(window.handle());
  const RECT all{0, 0, 116, 76};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  ReleaseDC(window.handle(), dc);

  const RECT part{10, 10, 20, 20};
  InvalidateRect(window.handle(), &part, FALSE);
  PAINTSTRUCT paint;
  HDC paintDc = BeginPaint(window.handle(), &paint);
  ASSERT_NE(paintDc, nullptr);
  EXPECT_EQ(paint.rcPaint.left, 10);
  EXPECT_EQ(paint.rcPaint.bottom, 20);
  // The fill asks for the whole client area; only the clip of the paint DC holds it to the 10 x 10
  // update rectangle.
  FillRect(paintDc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  EndPaint(window.handle(), &paint);

  const Platform::Pixels pixels = Client(window.handle());
  EXPECT_EQ(pixels.At(10, 10), kWhite);
  EXPECT_EQ(pixels.At(19, 19), kWhite);
  // Right and bottom edges are exclusive: 10 and 19 are the last columns inside, 9 and 20 the
  // first outside.
  EXPECT_EQ(pixels.At(9, 10), RGB(0, 0, 0));
  EXPECT_EQ(pixels.At(20, 19), RGB(0, 0, 0));
  RECT update;
  // Painting has validated the rectangle, so nothing is left to update.
  EXPECT_FALSE(GetUpdateRect(window.handle(), &update, FALSE));
}

TEST(GdiPaint, MemoryDcRoundTripCopiesExactly) {
  PaintWindow window(nullptr, 64, 40);
  // A pattern on the window: every pixel its own colour.
  HDC dc = GetDC(window.handle());
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 60; ++x) {
      // Red reaches at most 59 * 4 = 236 and green 35 * 7 = 245, so these two alone tell any two
      // pixels apart.
      HBRUSH brush = CreateSolidBrush(RGB(x * 4, y * 7, (x + y) * 3));
      const RECT cell{x, y, x + 1, y + 1};
      FillRect(dc, &cell, brush);
      DeleteObject(brush);
    }
  const Platform::Pixels original = Client(window.handle());

  HDC memory = CreateCompatibleDC(dc);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 60, 36);
  HGDIOBJ old = SelectObject(memory, bitmap);
  ASSERT_NE(old, nullptr);
  EXPECT_FALSE(DeleteObject(bitmap));  // still selected
  ASSERT_TRUE(BitBlt(memory, 0, 0, 60, 36, dc, 0, 0, SRCCOPY));
  const RECT all{0, 0, 60, 36};
  // The window is wiped in between, so the pattern can only come back from the memory bitmap.
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  ASSERT_TRUE(BitBlt(dc, 0, 0, 60, 36, memory, 0, 0, SRCCOPY));
  EXPECT_EQ(Client(window.handle()).argb, original.argb);

  // An offset copy lands shifted by the same amount.
  ASSERT_TRUE(BitBlt(dc, 5, 3, 20, 10, memory, 0, 0, SRCCOPY));
  const Platform::Pixels shifted = Client(window.handle());
  EXPECT_EQ(shifted.At(5, 3), original.At(0, 0));
  // The copy is 20 x 10, so its last pixel (19, 9) lands on (24, 12). Column 25 keeps what the
  // full copy had restored.
  EXPECT_EQ(shifted.At(24, 12), original.At(19, 9));
  EXPECT_EQ(shifted.At(25, 12), original.At(25, 12));

  // Selecting the old bitmap back frees this one, and the deletion refused above now succeeds.
  SelectObject(memory, old);
  EXPECT_TRUE(DeleteObject(bitmap));
  DeleteDC(memory);
  ReleaseDC(window.handle(), dc);
}

TEST(GdiPaint, ShapesLinesAndOrigins) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 40, 40);
  SelectObject(dc, bitmap);
  PatBlt(dc, 0, 0, 40, 40, WHITENESS);
  HPEN pen = CreatePen(PS_SOLID, 1, kFrame);
  SelectObject(dc, pen);
  // The end point of a line is left out, in either direction.
  MoveToEx(dc, 2, 5, nullptr);
  LineTo(dc, 10, 5);
  MoveToEx(dc, 20, 30, nullptr);
  LineTo(dc, 20, 22);
  // A window origin moves what follows.
  SetWindowOrgEx(dc, -30, -30, nullptr);
  SelectObject(dc, GetStockObject(BLACK_BRUSH));
  // PATCOPY fills with the selected brush. With the origin at -30, logical 0 falls on device pixel
  // 0 + 30, so the square covers 30 and 31 in both directions.
  PatBlt(dc, 0, 0, 2, 2, PATCOPY);
  SetWindowOrgEx(dc, 0, 0, nullptr);
  Platform::Pixels pixels;
  ASSERT_TRUE(Platform::CaptureBitmap(bitmap, &pixels));
  EXPECT_EQ(pixels.At(2, 5), kFrame);
  EXPECT_EQ(pixels.At(9, 5), kFrame);
  EXPECT_EQ(pixels.At(10, 5), kWhite);
  EXPECT_EQ(pixels.At(20, 30), kFrame);
  EXPECT_EQ(pixels.At(20, 23), kFrame);
  // Drawn upwards from 30 to 22, the line ends on row 23.
  EXPECT_EQ(pixels.At(20, 22), kWhite);
  EXPECT_EQ(pixels.At(30, 30), RGB(0, 0, 0));
  EXPECT_EQ(pixels.At(31, 31), RGB(0, 0, 0));
  EXPECT_EQ(pixels.At(32, 32), kWhite);

  // SaveDC and RestoreDC bring back the clip and the objects.
  const int saved = SaveDC(dc);
  IntersectClipRect(dc, 0, 0, 5, 5);
  SelectObject(dc, GetStockObject(NULL_PEN));
  RestoreDC(dc, saved);
  EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), pen);
  RECT box;
  EXPECT_EQ(GetClipBox(dc, &box), SIMPLEREGION);
  // The clip is the whole bitmap again and not the 5 x 5 corner.
  EXPECT_EQ(box.right, 40);

  // Bitmap and pen are still selected here; deleting the DC lets go of them, so both deletions
  // below succeed.
  DeleteDC(dc);
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_TRUE(DeleteObject(pen));
  EXPECT_FALSE(DeleteObject(pen));  // a stale handle is refused, not followed
}
