/*
 * Keeps device contexts as registered Dc objects and turns their state into a cairo context when
 * something draws. Window DCs draw on a surface shared by all windows under one root, memory DCs
 * on their selected bitmap. Prepare caches the context with origin and clip built in, so calls
 * that change origin, clip or target drop it with Invalidate; pens and brushes are looked up at
 * drawing time and need no rebuild. Selecting, saving, restoring and freeing keep a count of
 * selections on bitmaps. ReleaseDC reports a window DC's area as painted, which makes it the last
 * step of drawing.
 */
#include <cairo.h>

#include <algorithm>
#include <utility>

#include "Platform/Gdi/Dc.h"
#include "Platform/Gdi/GdiDetail.h"
#include "Platform/Gdi/Objects.h"
#include "Platform/Win32/Error.h"
#include "Platform/Window/Backend.h"
#include "Platform/Window/DrawArea.h"
#include "Platform/Window/WindowPos.h"

namespace Platform::GdiDetail {

// Frees the cached context alone. The bitmap counts are not given back here, so Unselect has to
// run before the DC is unregistered.
Dc::~Dc() {
  if (cr) cairo_destroy(cr);
}

// Finds the root window's pixel store, making it on first use and replacing its surface when the
// size differs. DCs and captures share the returned object, so they see one another's drawing.
std::shared_ptr<WindowPixels> PixelsOf(HWND root, SIZE size) {
  std::shared_ptr<WindowPixels> pixels = std::static_pointer_cast<WindowPixels>(GetWindowPixels(root));
  if (!pixels) {
    pixels = std::make_shared<WindowPixels>();
    SetWindowPixels(root, pixels);
  }
  // A minimised or empty window may have size 0; one pixel keeps the surface usable.
  const int width = std::max<int>(size.cx, 1);
  const int height = std::max<int>(size.cy, 1);
  if (pixels->width != width || pixels->height != height) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    // The old picture is copied to the top left, so what was painted survives a resize. Growing
    // from 100 to 200 pixels wide leaves the right 100 columns black; shrinking cuts off the rest.
    if (pixels->surface) {
      cairo_t* cr = cairo_create(surface);
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_set_source_surface(cr, pixels->surface, 0, 0);
      cairo_paint(cr);
      cairo_destroy(cr);
      cairo_surface_destroy(pixels->surface);
    }
    pixels->surface = surface;
    pixels->width = width;
    pixels->height = height;
    // Contexts cached in other DCs still point to the old surface. The new number makes Prepare
    // rebuild them.
    ++pixels->generation;
  }
  return pixels;
}

// Gives the surface to draw on and, in origin, where the DC's own (0, 0) lies on it. Null when a
// memory DC's bitmap can't be found or a window DC has no pixels; origin may then be unset.
cairo_surface_t* TargetSurface(Dc& dc, POINT* origin) {
  if (dc.memory) {
    *origin = {0, 0};
    Bitmap* bitmap = LookupBitmap(dc.state.bitmap);
    return bitmap ? bitmap->surface : nullptr;
  }
  if (!dc.pixels) return nullptr;
  *origin = {dc.area.left, dc.area.top};
  return dc.pixels->surface;
}

// The drawable box in the DC's device coordinates, which start at its own corner and not at the
// surface's. With a clip it is the box around the clipped region; covered areas are not taken off.
RECT DeviceBounds(Dc& dc) {
  RECT bounds{};
  if (dc.memory) {
    if (Bitmap* bitmap = LookupBitmap(dc.state.bitmap)) bounds = {0, 0, bitmap->width, bitmap->height};
  } else {
    bounds = {0, 0, dc.area.right - dc.area.left, dc.area.bottom - dc.area.top};
  }
  if (dc.state.clipped) {
    Region region(bounds);
    region.Intersect(dc.state.clip);
    return region.Extents();
  }
  return bounds;
}

// Call this after changing anything Prepare builds in: the origins, the clip or the selected
// bitmap. Otherwise drawing goes on with the old values.
void Invalidate(Dc& dc) {
  if (dc.cr) cairo_destroy(dc.cr);
  dc.cr = nullptr;
}

// Returns the context ready for logical coordinates, or null when there is no surface. The Dc owns
// it, so callers must not destroy it, and should save and restore around their own changes.
cairo_t* Prepare(Dc& dc) {
  const unsigned generation = dc.pixels ? dc.pixels->generation : 0;
  if (dc.cr && dc.crGeneration == generation) return dc.cr;
  Invalidate(dc);
  POINT origin{};
  cairo_surface_t* surface = TargetSurface(dc, &origin);
  if (!surface) return nullptr;
  cairo_t* cr = cairo_create(surface);
  // Puts zero at the DC's corner, so the clip below can be given in device coordinates. For a
  // child at (10, 20) in its root, device (0, 0) lands on surface pixel (10, 20).
  cairo_translate(cr, origin.x, origin.y);
  RECT bounds = dc.memory ? RECT{0, 0, cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface)}
                          : RECT{0, 0, dc.area.right - dc.area.left, dc.area.bottom - dc.area.top};
  Region region(bounds);
  // Covered rectangles are in surface coordinates, so the origin comes off first: left 30 with
  // origin 10 becomes 20.
  for (const RECT& c : dc.covered)
    region.Subtract({c.left - origin.x, c.top - origin.y, c.right - origin.x, c.bottom - origin.y});
  if (dc.state.clipped) region.Intersect(dc.state.clip);
  for (const RECT& r : region.Rects()) cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
  // A rectangle without area clips everything away, so a fully covered or excluded DC draws
  // nothing.
  if (region.Empty()) cairo_rectangle(cr, 0, 0, 0, 0);
  cairo_clip(cr);
  // Comes after the clip, which must not move with the logical origins. With viewport origin 5 and
  // window origin 2, logical x 10 is drawn at device x 13.
  cairo_translate(cr, dc.state.viewportOrg.x - dc.state.windowOrg.x, dc.state.viewportOrg.y - dc.state.windowOrg.y);
  dc.cr = cr;
  dc.crGeneration = generation;
  return cr;
}

}  // namespace Platform::GdiDetail

using namespace Platform::GdiDetail;

namespace {

void InitState(DcState& state) {
  state.pen = static_cast<HPEN>(GetStockObject(BLACK_PEN));
  state.brush = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  state.font = StockFont();
}

// Builds a DC for the client area or the whole window. Area and covered parts are taken once,
// here, and don't follow a window that later moves; get a new DC then.
HDC WindowDc(HWND window, bool wholeWindow) {
  Platform::WindowDrawArea where;
  if (!Platform::GetWindowDrawArea(window, wholeWindow, &where)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  auto dc = std::make_unique<Dc>();
  dc->window = window;
  dc->wholeWindow = wholeWindow;
  dc->pixels = PixelsOf(where.root, where.rootSize);
  dc->area = where.area;
  dc->covered = std::move(where.covered);
  InitState(dc->state);
  return static_cast<HDC>(Register(std::move(dc)));
}

// The root is looked up again because the window may have gone or changed parent since; if it is
// gone, nothing is reported. The area is the one the DC was made with, whatever was drawn.
void TellPainted(Dc& dc) {
  if (dc.memory || !dc.window) return;
  Platform::WindowDrawArea where;
  if (Platform::GetWindowDrawArea(dc.window, dc.wholeWindow, &where))
    Platform::WindowPainted(where.root, dc.area);
}

// Each saved state of a memory DC holds its own count on its bitmap, so all of them are given back
// along with the current one. A missed one would leave the bitmap refused by other DCs.
void Unselect(Dc& dc) {
  if (!dc.memory) return;
  if (Bitmap* bitmap = LookupBitmap(dc.state.bitmap)) --bitmap->selected;
  for (DcState& saved : dc.saved)
    if (Bitmap* bitmap = LookupBitmap(saved.bitmap)) --bitmap->selected;
}

// The same mapping that Prepare gives to cairo: take off the window origin, add the viewport
// origin.
POINT ToDevice(const Dc& dc, POINT p) {
  return {p.x - dc.state.windowOrg.x + dc.state.viewportOrg.x, p.y - dc.state.windowOrg.y + dc.state.viewportOrg.y};
}

// Sorts the corners after mapping, so swapped edges still give a proper rectangle.
RECT ToDevice(const Dc& dc, int left, int top, int right, int bottom) {
  const POINT a = ToDevice(dc, {left, top});
  const POINT b = ToDevice(dc, {right, bottom});
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

// An empty box is tested first, so a clip that lies wholly outside the surface counts as
// NULLREGION. Cutting a hole out of a rectangle leaves several rectangles and gives COMPLEXREGION.
int Complexity(Dc& dc) {
  const RECT box = DeviceBounds(dc);
  if (box.right <= box.left || box.bottom <= box.top) return NULLREGION;
  if (!dc.state.clipped) return SIMPLEREGION;
  return dc.state.clip.Rects().size() > 1 ? COMPLEXREGION : SIMPLEREGION;
}

// Like DeviceBounds but without the clip; ExcludeClipRect starts from it.
RECT FullDeviceRect(Dc& dc) {
  if (dc.memory) {
    Bitmap* bitmap = LookupBitmap(dc.state.bitmap);
    return bitmap ? RECT{0, 0, bitmap->width, bitmap->height} : RECT{};
  }
  return {0, 0, dc.area.right - dc.area.left, dc.area.bottom - dc.area.top};
}

}  // namespace

HDC GetDC(HWND window) {
  if (!window) {
    // The screen: a DC with nothing to draw on, good for measuring.
    auto dc = std::make_unique<Dc>();
    // Marked memory but not compatible, so ReleaseDC accepts it, while a DC from
    // CreateCompatibleDC is refused there.
    dc->memory = true;
    InitState(dc->state);
    dc->state.bitmap = StockBitmap();
    return static_cast<HDC>(Register(std::move(dc)));
  }
  return WindowDc(window, false);
}

HDC GetWindowDC(HWND window) { return WindowDc(window, true); }

int ReleaseDC(HWND, HDC handle) {
  Dc* dc = LookupDc(handle);
  if (!dc || dc->compatible) return 0;
  // Must precede Unregister, after which the Dc can't be used.
  TellPainted(*dc);
  Unselect(*dc);
  Unregister(handle);
  return 1;
}

HDC BeginPaint(HWND window, LPPAINTSTRUCT paint) {
  if (!paint) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  *paint = {};
  HDC handle = WindowDc(window, false);
  if (!handle) return nullptr;
  Dc* dc = LookupDc(handle);
  RECT update{};
  // Read before TakeUpdateRegion consumes the update region. The clip is also set before that
  // call, so that erasing through this DC stays within the area to repaint.
  GetUpdateRect(window, &update, FALSE);
  dc->state.clipped = true;
  dc->state.clip = Region(update);
  paint->hdc = handle;
  paint->fErase = Platform::TakeUpdateRegion(window, reinterpret_cast<UINT_PTR>(handle), &paint->rcPaint) ? TRUE : FALSE;
  return handle;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) {
  if (!paint) return FALSE;
  // This is also what reports the painted area. Its result is ignored, so a DC already released
  // still gives TRUE.
  ReleaseDC(window, paint->hdc);
  return TRUE;
}

HWND WindowFromDC(HDC handle) {
  Dc* dc = LookupDc(handle);
  return dc && !dc->memory ? dc->window : nullptr;
}

HDC CreateCompatibleDC(HDC) {
  auto dc = std::make_unique<Dc>();
  dc->memory = true;
  dc->compatible = true;
  InitState(dc->state);
  dc->state.bitmap = StockBitmap();
  return static_cast<HDC>(Register(std::move(dc)));
}

BOOL DeleteDC(HDC handle) {
  Dc* dc = LookupDc(handle);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Takes any DC, but unlike ReleaseDC reports no painted area.
  Unselect(*dc);
  Unregister(handle);
  return TRUE;
}

int SaveDC(HDC handle) {
  Dc* dc = LookupDc(handle);
  if (!dc) return 0;
  dc->saved.push_back(dc->state);
  // The saved copy names the bitmap too, so the bitmap is now counted once more. RestoreDC and
  // Unselect give that count back.
  if (Bitmap* bitmap = LookupBitmap(dc->state.bitmap); bitmap && dc->memory) ++bitmap->selected;
  return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC handle, int savedDc) {
  Dc* dc = LookupDc(handle);
  if (!dc) return FALSE;
  const int count = static_cast<int>(dc->saved.size());
  // Negative numbers count from the end: with three states saved, -1 gives index 2 and 1 gives
  // index 0. Zero gives -1 and is refused.
  const int index = savedDc < 0 ? count + savedDc : savedDc - 1;
  if (index < 0 || index >= count) return FALSE;
  // The current state gives up its bitmap first. The restored state brings along the count it took
  // in SaveDC, so it is not raised again, while the later states that are dropped give theirs back
  // below.
  if (dc->memory)
    if (Bitmap* bitmap = LookupBitmap(dc->state.bitmap)) --bitmap->selected;
  dc->state = dc->saved[index];
  for (int i = index + 1; i < count; ++i)
    if (dc->memory)
      if (Bitmap* bitmap = LookupBitmap(dc->saved[i].bitmap)) --bitmap->selected;
  // Removes the restored state as well as those after it, so a number can be restored once.
  dc->saved.resize(index);
  Invalidate(*dc);
  return TRUE;
}

// The object's own kind decides which slot it replaces. Pens, brushes and fonts are only swapped
// in the state and are not counted.
HGDIOBJ SelectObject(HDC handle, HGDIOBJ object) {
  Dc* dc = LookupDc(handle);
  Object* target = Lookup(object);
  if (!dc || !target) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HGDIOBJ previous = nullptr;
  switch (target->kind) {
    case Kind::Pen: previous = std::exchange(dc->state.pen, static_cast<HPEN>(object)); break;
    case Kind::Brush: previous = std::exchange(dc->state.brush, static_cast<HBRUSH>(object)); break;
    case Kind::Font: previous = std::exchange(dc->state.font, static_cast<HFONT>(object)); break;
    case Kind::Bitmap: {
      if (!dc->memory) return nullptr;
      auto* bitmap = static_cast<Bitmap*>(target);
      // A bitmap is selected into one DC at a time.
      if (bitmap->selected > 0 && object != dc->state.bitmap && !bitmap->stock) return nullptr;
      previous = dc->state.bitmap;
      // Down for the old one, then up for the new: selecting the same bitmap again leaves its
      // count unchanged.
      if (Bitmap* old = LookupBitmap(dc->state.bitmap)) --old->selected;
      ++bitmap->selected;
      dc->state.bitmap = static_cast<HBITMAP>(object);
      // The cached context still draws on the previous bitmap.
      Invalidate(*dc);
      break;
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
  }
  return previous;
}

HGDIOBJ GetCurrentObject(HDC handle, UINT type) {
  Dc* dc = LookupDc(handle);
  if (!dc) return nullptr;
  switch (type) {
    case OBJ_PEN: return dc->state.pen;
    case OBJ_BRUSH: return dc->state.brush;
    case OBJ_FONT: return dc->state.font;
    case OBJ_BITMAP: return dc->state.bitmap;
    default: return nullptr;
  }
}

COLORREF SetTextColor(HDC handle, COLORREF color) {
  Dc* dc = LookupDc(handle);
  // The top byte is dropped, so a stored colour can never equal CLR_INVALID and be taken for a
  // failure.
  return dc ? std::exchange(dc->state.text, color & 0xFFFFFF) : CLR_INVALID;
}
COLORREF GetTextColor(HDC handle) {
  Dc* dc = LookupDc(handle);
  return dc ? dc->state.text : CLR_INVALID;
}
COLORREF SetBkColor(HDC handle, COLORREF color) {
  Dc* dc = LookupDc(handle);
  return dc ? std::exchange(dc->state.bk, color & 0xFFFFFF) : CLR_INVALID;
}
COLORREF GetBkColor(HDC handle) {
  Dc* dc = LookupDc(handle);
  return dc ? dc->state.bk : CLR_INVALID;
}
int SetBkMode(HDC handle, int mode) {
  Dc* dc = LookupDc(handle);
  if (!dc || (mode != OPAQUE && mode != TRANSPARENT)) return 0;
  return std::exchange(dc->state.bkMode, mode);
}
int GetBkMode(HDC handle) {
  Dc* dc = LookupDc(handle);
  return dc ? dc->state.bkMode : 0;
}
UINT SetTextAlign(HDC handle, UINT align) {
  Dc* dc = LookupDc(handle);
  // Zero is a valid alignment (left and top), so failure is all ones.
  return dc ? std::exchange(dc->state.align, align) : 0xFFFFFFFFu;
}
int SetStretchBltMode(HDC handle, int mode) {
  Dc* dc = LookupDc(handle);
  return dc ? std::exchange(dc->state.stretchMode, mode) : 0;
}
int SetMapMode(HDC handle, int mode) {
  Dc* dc = LookupDc(handle);
  // No other mode can be set, so the previous mode returned is MM_TEXT as well.
  if (!dc || mode != MM_TEXT) return 0;
  return MM_TEXT;
}
int GetMapMode(HDC handle) { return LookupDc(handle) ? MM_TEXT : 0; }

BOOL SetWindowOrgEx(HDC handle, int x, int y, LPPOINT previous) {
  Dc* dc = LookupDc(handle);
  if (!dc) return FALSE;
  if (previous) *previous = dc->state.windowOrg;
  dc->state.windowOrg = {x, y};
  // The cached context has the old translation built in. The clip stays where it was, being kept
  // in device coordinates.
  Invalidate(*dc);
  return TRUE;
}
BOOL GetWindowOrgEx(HDC handle, LPPOINT origin) {
  Dc* dc = LookupDc(handle);
  if (!dc || !origin) return FALSE;
  *origin = dc->state.windowOrg;
  return TRUE;
}
BOOL SetViewportOrgEx(HDC handle, int x, int y, LPPOINT previous) {
  Dc* dc = LookupDc(handle);
  if (!dc) return FALSE;
  if (previous) *previous = dc->state.viewportOrg;
  dc->state.viewportOrg = {x, y};
  Invalidate(*dc);
  return TRUE;
}
BOOL GetViewportOrgEx(HDC handle, LPPOINT origin) {
  Dc* dc = LookupDc(handle);
  if (!dc || !origin) return FALSE;
  *origin = dc->state.viewportOrg;
  return TRUE;
}
BOOL OffsetViewportOrgEx(HDC handle, int dx, int dy, LPPOINT previous) {
  Dc* dc = LookupDc(handle);
  if (!dc) return FALSE;
  // Goes through SetViewportOrgEx, which also fills previous and drops the cached context.
  return SetViewportOrgEx(handle, dc->state.viewportOrg.x + dx, dc->state.viewportOrg.y + dy, previous);
}
BOOL SetWindowExtEx(HDC handle, int, int, LPSIZE previous) {
  if (!LookupDc(handle)) return FALSE;
  if (previous) *previous = {1, 1};
  return TRUE;
}
BOOL SetViewportExtEx(HDC handle, int, int, LPSIZE previous) {
  if (!LookupDc(handle)) return FALSE;
  if (previous) *previous = {1, 1};
  return TRUE;
}
BOOL LPtoDP(HDC handle, LPPOINT points, int count) {
  Dc* dc = LookupDc(handle);
  if (!dc || (!points && count > 0)) return FALSE;
  for (int i = 0; i < count; ++i) points[i] = ToDevice(*dc, points[i]);
  return TRUE;
}
BOOL DPtoLP(HDC handle, LPPOINT points, int count) {
  Dc* dc = LookupDc(handle);
  if (!dc || (!points && count > 0)) return FALSE;
  // The inverse of ToDevice: with window origin 2 and viewport origin 5, device x 13 becomes
  // logical x 10.
  for (int i = 0; i < count; ++i)
    points[i] = {points[i].x + dc->state.windowOrg.x - dc->state.viewportOrg.x,
                 points[i].y + dc->state.windowOrg.y - dc->state.viewportOrg.y};
  return TRUE;
}
BOOL MoveToEx(HDC handle, int x, int y, LPPOINT previous) {
  Dc* dc = LookupDc(handle);
  if (!dc) return FALSE;
  if (previous) *previous = dc->state.pos;
  // Kept in logical coordinates and read by LineTo; the cached context doesn't depend on it.
  dc->state.pos = {x, y};
  return TRUE;
}

int ExcludeClipRect(HDC handle, int left, int top, int right, int bottom) {
  Dc* dc = LookupDc(handle);
  if (!dc) return 0;
  // No clip means the whole surface, and that has to become a real region before anything can be
  // cut from it.
  if (!dc->state.clipped) {
    dc->state.clipped = true;
    dc->state.clip = Region(FullDeviceRect(*dc));
  }
  // Converted to device coordinates when stored, so later origin changes don't shift the excluded
  // part.
  dc->state.clip.Subtract(ToDevice(*dc, left, top, right, bottom));
  Invalidate(*dc);
  return Complexity(*dc);
}

int IntersectClipRect(HDC handle, int left, int top, int right, int bottom) {
  Dc* dc = LookupDc(handle);
  if (!dc) return 0;
  const RECT r = ToDevice(*dc, left, top, right, bottom);
  if (!dc->state.clipped) {
    dc->state.clipped = true;
    // May reach beyond the surface; DeviceBounds and Prepare intersect it with the real bounds
    // when it is used.
    dc->state.clip = Region(r);
  } else {
    dc->state.clip.Intersect(r);
  }
  Invalidate(*dc);
  return Complexity(*dc);
}

int SelectClipRgn(HDC handle, HRGN region) {
  Dc* dc = LookupDc(handle);
  // A region other than null is refused with 0, and the clipping stays as it was.
  if (!dc || region) return 0;
  dc->state.clipped = false;
  dc->state.clip = Region();
  Invalidate(*dc);
  return SIMPLEREGION;
}

int GetClipBox(HDC handle, LPRECT rect) {
  Dc* dc = LookupDc(handle);
  if (!dc || !rect) return 0;
  const RECT box = DeviceBounds(*dc);
  // The box is in device coordinates, and this shift takes it back to the caller's logical ones.
  const POINT shift{dc->state.windowOrg.x - dc->state.viewportOrg.x, dc->state.windowOrg.y - dc->state.viewportOrg.y};
  *rect = {box.left + shift.x, box.top + shift.y, box.right + shift.x, box.bottom + shift.y};
  return Complexity(*dc);
}

int GetDeviceCaps(HDC handle, int index) {
  if (!LookupDc(handle)) return 0;
  switch (index) {
    case HORZRES: return Platform::GetWindowBackend().ScreenSize().cx;
    case VERTRES: return Platform::GetWindowBackend().ScreenSize().cy;
    case BITSPIXEL: return 32;
    case LOGPIXELSX:
    case LOGPIXELSY: return static_cast<int>(GetDpiForSystem());
    default: return 0;
  }
}
