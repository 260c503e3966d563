// The class library's DCs and GDI objects over the drawing layer.
#include <gtest/gtest.h>

#include "Platform/Gdi/Capture.h"
#include "Platform/MFC.h"

TEST(MfcDc, ClientAndPaintDcsDrawAndValidate) {
  CWnd window;
  ASSERT_TRUE(window.CreateEx(0, AfxRegisterWndClass(0), u"", WS_POPUP | WS_VISIBLE, 0, 0, 40, 30, nullptr, nullptr));
  {
    CClientDC dc(&window);
    ASSERT_NE(dc.GetSafeHdc(), nullptr);
    dc.FillSolidRect(0, 0, 40, 30, RGB(1, 2, 3));
    EXPECT_EQ(dc.GetBkColor(), RGB(1, 2, 3));  // FillSolidRect leaves the background colour set
    CPen pen(PS_SOLID, 1, RGB(200, 0, 0));
    // pen is declared after dc and so is destroyed first. The old pen has to be selected back
    // before the scope ends, or the DC would still hold a pen that is being deleted.
    CPen* old = dc.SelectObject(&pen);
    // The wrapper of the pen it replaced is a pen.
    EXPECT_NE(dynamic_cast<CPen*>(static_cast<CGdiObject*>(old)), nullptr);
    dc.MoveTo(0, 5);
    dc.LineTo(10, 5);
    dc.SelectObject(old);
  }
  Platform::Pixels pixels;
  ASSERT_TRUE(Platform::CaptureWindow(window.m_hWnd, false, &pixels));
  EXPECT_EQ(pixels.At(39, 29), RGB(1, 2, 3));
  EXPECT_EQ(pixels.At(9, 5), RGB(200, 0, 0));
  // LineTo leaves out its end point: the line from 0 to 10 colours x = 0 to 9, and pixel 10 keeps
  // the fill.
  EXPECT_EQ(pixels.At(10, 5), RGB(1, 2, 3));

  window.InvalidateRect(nullptr, FALSE);
  {
    // The inner scope matters: the paint DC's destructor ends the painting and so validates the
    // window, which is why GetUpdateRect finds nothing afterwards.
    CPaintDC paint(&window);
    EXPECT_EQ(paint.m_ps.rcPaint.right, 40);
  }
  RECT update;
  EXPECT_FALSE(::GetUpdateRect(window.m_hWnd, &update, FALSE));
  window.DestroyWindow();
}

TEST(MfcDc, TemporaryWrappersLiveUntilIdle) {
  HDC memory = ::CreateCompatibleDC(nullptr);
  CDC* first = CDC::FromHandle(memory);
  // While the temporary wrapper lives, the same handle gives the same object back.
  EXPECT_EQ(CDC::FromHandle(memory), first);
  EXPECT_EQ(first->GetSafeHdc(), memory);
  CFont font;
  ASSERT_TRUE(font.CreateFont(15, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, CLEARTYPE_QUALITY, 0, u"Pretendard"));
  first->SelectObject(&font);
  EXPECT_NE(dynamic_cast<CFont*>(static_cast<CGdiObject*>(first->GetCurrentFont())), nullptr);
  LOGFONTW log{};
  ASSERT_GT(first->GetCurrentFont()->GetLogFont(&log), 0);
  EXPECT_EQ(log.lfWeight, FW_BOLD);
  EXPECT_EQ(std::u16string(log.lfFaceName), u"Pretendard");
  // Takes font out of the DC before font is destroyed at the end of the test. After the next call
  // first points to a deleted wrapper and must not be used.
  first->SelectStockObject(SYSTEM_FONT);
  AfxDeleteTempWindows();
  // The wrapper went; the DC it named stays.
  EXPECT_EQ(::GetObjectType(memory), static_cast<DWORD>(OBJ_MEMDC));
  ::DeleteDC(memory);
}
