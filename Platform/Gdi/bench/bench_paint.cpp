// bench_paint: a repaint of a tray-list-sized window through the drawing
// layer against the same drawing straight on Cairo and Pango, in one run.
//
//   a 360 x 336 window of six rows, each a 24 x 24 image, a file name and a
//   progress bar, drawn into a memory DC and copied to the window (the
//   layer: GDI and GDI+ calls) or into an off-screen surface and copied to
//   a window-sized one (Cairo)
//
// Each figure is the median of three rounds of 300 repaints, the sides
// taking turns. Target: the layer at most 1.5 times Cairo. Exits 1 when it
// is missed.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Platform/Gdi.h"
#include "Platform/Gdi/GdiDetail.h"
#include "Platform/GdiPlus.h"
#include "Platform/GdiPlus/GdiPlusDetail.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Window.h"
#include "testsupport/BenchStats.h"

namespace {

constexpr int kWidth = 360;
constexpr int kRowHeight = 56;
constexpr int kRows = 6;
constexpr int kHeight = kRowHeight * kRows;
constexpr int kRepaints = 300;
constexpr int kRounds = 3;
constexpr double kTarget = 1.5;

using Clock = std::chrono::steady_clock;

using testsupport::Median;

const char16_t* const kNames[kRows] = {u"보고서 2026 최종.docx", u"Quarterly figures.xlsx", u"사진 모음/IMG_0042.jpg",
                                       u"meeting-notes.txt",     u"설계 문서 v3.pdf",     u"archive-2025.zip"};

// Both sides draw this picture, a disc of radius 10 in the middle of a 24 x 24 surface. Its alpha
// of 0.8 means that drawing the icon has to blend.
void FillIcon(cairo_surface_t* icon) {
  cairo_t* cr = cairo_create(icon);
  cairo_set_source_rgba(cr, 0.2, 0.5, 0.9, 0.8);
  cairo_arc(cr, 12, 12, 10, 0, 6.283);
  cairo_fill(cr);
  cairo_destroy(cr);
}

// The GDI and GDI+ side. Window, icon, font and brushes live as long as the object, so making them
// is not timed; the memory DC and its bitmap are made anew in every Paint and are.
struct Layer {
  HWND window = nullptr;
  Gdiplus::Bitmap icon{24, 24};
  HFONT font = nullptr;
  HBRUSH track = CreateSolidBrush(RGB(230, 230, 230));
  HBRUSH bar = CreateSolidBrush(RGB(251, 126, 21));
  Layer() {
    FillIcon(icon.Data()->Active());
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"BenchPaint";
    RegisterClassExW(&wc);
    // A popup without a border has a client area as large as the window, so the whole 360 x 336 is
    // painted.
    window = CreateWindowExW(0, u"BenchPaint", u"", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight, nullptr, nullptr,
                             nullptr, nullptr);
    font = CreateFontW(14, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, CLEARTYPE_QUALITY, 0, u"Pretendard");
  }
  ~Layer() {
    DeleteObject(font);
    DeleteObject(track);
    DeleteObject(bar);
    DestroyWindow(window);
  }
  // One double-buffered repaint. The frame number changes nothing but the lengths of the bars.
  void Paint(int frame) {
    HDC dc = GetDC(window);
    HDC memory = CreateCompatibleDC(dc);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, kWidth, kHeight);
    HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
    const RECT all{0, 0, kWidth, kHeight};
    FillRect(memory, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    HGDIOBJ oldFont = SelectObject(memory, font);
    SetBkMode(memory, TRANSPARENT);
    SetTextColor(memory, RGB(63, 66, 71));
    {
      // The Graphics object ends with this block, before the GDI calls go on drawing to the same
      // DC.
      Gdiplus::Graphics g(memory);
      // An offset of 16 centres the 24-pixel icon in the 56-pixel row; in row 1 it starts at y =
      // 72.
      for (int row = 0; row < kRows; ++row) g.DrawImage(&icon, 12, row * kRowHeight + 16);
    }
    for (int row = 0; row < kRows; ++row) {
      const int top = row * kRowHeight;
      RECT text{48, top + 8, kWidth - 12, top + 30};
      DrawTextW(memory, kNames[row], -1, &text, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX | DT_VCENTER);
      const RECT trackRect{48, top + 38, kWidth - 12, top + 42};
      FillRect(memory, &trackRect, track);
      // The remainder keeps the bar shorter than its 300-pixel track. Frame 50, row 2 gives 350 +
      // 80 = 430, so 130 pixels, and the right edge is at 178.
      const RECT barRect{48, top + 38, 48 + (frame * 7 + row * 40) % (kWidth - 60), top + 42};
      FillRect(memory, &barRect, bar);
    }
    BitBlt(dc, 0, 0, kWidth, kHeight, memory, 0, 0, SRCCOPY);
    // The old objects go back in first, because a bitmap that is still selected cannot be deleted.
    SelectObject(memory, oldFont);
    SelectObject(memory, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(window, dc);
  }
};

// The same picture straight on Cairo and Pango. As in Layer, the lasting objects are made once and
// the off-screen surface in every Paint. The names are turned into UTF-8 here, outside the timed
// part.
struct Straight {
  cairo_surface_t* window = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  cairo_surface_t* icon = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 24, 24);
  PangoFontDescription* font = pango_font_description_from_string("Pretendard");
  std::vector<std::string> names;
  Straight() {
    FillIcon(icon);
    // An absolute size is in device units, so this is an 11-pixel character size. The layer's font
    // height of 14 is positive and so asks for the taller line cell.
    pango_font_description_set_absolute_size(font, 11 * PANGO_SCALE);
    for (const char16_t* name : kNames) names.push_back(Platform::Utf16ToUtf8(name));
  }
  ~Straight() {
    cairo_surface_destroy(window);
    cairo_surface_destroy(icon);
    pango_font_description_free(font);
  }
  void Paint(int frame) {
    cairo_surface_t* off = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
    cairo_t* cr = cairo_create(off);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    pango_layout_set_font_description(layout, font);
    // Pango measures in its own units, hence the scale. The one layout serves all rows and gets
    // only a new text in each.
    pango_layout_set_width(layout, (kWidth - 60) * PANGO_SCALE);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    for (int row = 0; row < kRows; ++row) {
      const int top = row * kRowHeight;
      cairo_set_source_surface(cr, icon, 12, top + 16);
      cairo_paint(cr);
      pango_layout_set_text(layout, names[row].c_str(), -1);
      // The icon was the source until here, so the text colour has to be set again in every row.
      cairo_set_source_rgb(cr, 63 / 255.0, 66 / 255.0, 71 / 255.0);
      cairo_move_to(cr, 48, top + 10);
      pango_cairo_show_layout(cr, layout);
      cairo_set_source_rgb(cr, 230 / 255.0, 230 / 255.0, 230 / 255.0);
      cairo_rectangle(cr, 48, top + 38, kWidth - 60, 4);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 251 / 255.0, 126 / 255.0, 21 / 255.0);
      cairo_rectangle(cr, 48, top + 38, (frame * 7 + row * 40) % (kWidth - 60), 4);
      cairo_fill(cr);
    }
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_t* copy = cairo_create(window);
    cairo_set_source_surface(copy, off, 0, 0);
    // SOURCE replaces the window's pixels instead of blending over them, as SRCCOPY does on the
    // other side.
    cairo_set_operator(copy, CAIRO_OPERATOR_SOURCE);
    cairo_paint(copy);
    cairo_destroy(copy);
    cairo_surface_destroy(off);
  }
};

// Answers the mean seconds of one repaint. Frames count from 0 in every round, so both sides draw
// the same bar lengths.
template <class Side>
double Round(Side& side) {
  const auto start = Clock::now();
  for (int i = 0; i < kRepaints; ++i) side.Paint(i);
  return std::chrono::duration<double>(Clock::now() - start).count() / kRepaints;
}

}  // namespace

int main() {
  // The same font configuration on both sides.
  Platform::GdiDetail::EnsureFontConfig();
  Layer layer;
  Straight straight;
  // One untimed repaint for each side, so that work done only on first use stays out of the
  // rounds.
  layer.Paint(0);
  straight.Paint(0);
  std::vector<double> layerTimes, cairoTimes;
  for (int r = 0; r < kRounds; ++r) {
    layerTimes.push_back(Round(layer));
    cairoTimes.push_back(Round(straight));
  }
  const double a = Median(layerTimes), b = Median(cairoTimes);
  std::printf("repaint of %d x %d, %d rows: layer %.1f us, Cairo %.1f us, ratio %.2f (target %.2f)\n", kWidth, kHeight,
              kRows, a * 1e6, b * 1e6, a / b, kTarget);
  // The unrounded ratio decides: 1.504 is printed as 1.50 and still exits 1.
  return a / b <= kTarget ? 0 : 1;
}
