/*
 * Keeps GDI objects in one process-wide table and hands out each object's address as its handle.
 * The Create calls build an object, fill it in and pass it to Register, which takes ownership;
 * later calls turn the handle back into an object through Lookup, and DeleteObject ends in
 * Unregister, which destroys it. Stock objects and system colour brushes share the table but carry
 * a flag that keeps them from being deleted. One mutex guards the table itself, not the objects,
 * so a pointer from Lookup is good only until its handle is deleted. Region wraps a cairo region,
 * where a null pointer counts as empty.
 */
#include <cairo.h>
#include <pango/pango-font.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "Platform/Gdi/GdiDetail.h"
#include "Platform/Gdi/Objects.h"
#include "Platform/Win32/Error.h"

namespace Platform::GdiDetail {

namespace {

// Allocated once and not freed, like the table below, so that handles can still be looked up and
// deleted while static objects are being destroyed at exit.
std::mutex& TableMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

// Maps a handle to the object it owns. Access it only with TableMutex held.
std::unordered_map<HGDIOBJ, std::unique_ptr<Object>>& Table() {
  static auto* table = new std::unordered_map<HGDIOBJ, std::unique_ptr<Object>>;
  return *table;
}

}  // namespace

// CreateFontIndirectW stores only the LOGFONTW and leaves desc alone, so a font can reach this
// point without a description.
Font::~Font() {
  if (desc) pango_font_description_free(desc);
}
Bitmap::~Bitmap() {
  if (surface) cairo_surface_destroy(surface);
}
Icon::~Icon() {
  if (surface) cairo_surface_destroy(surface);
}
WindowPixels::~WindowPixels() {
  if (surface) cairo_surface_destroy(surface);
}

// Takes ownership and publishes the object. The handle is read before the move, because afterwards
// the unique_ptr no longer holds the address.
HGDIOBJ Register(std::unique_ptr<Object> object) {
  HGDIOBJ handle = object.get();
  std::lock_guard lock(TableMutex());
  Table().emplace(handle, std::move(object));
  return handle;
}

// Null for a null, unknown or already deleted handle. The handle is only compared as a key and not
// dereferenced, so a stale one is simply not found. The lock ends with the search and does not
// protect the object returned.
Object* Lookup(HGDIOBJ handle) {
  if (!handle) return nullptr;
  std::lock_guard lock(TableMutex());
  auto it = Table().find(handle);
  return it == Table().end() ? nullptr : it->second.get();
}

// Removes and destroys an object; false when the handle is unknown or belongs to a stock object.
bool Unregister(HGDIOBJ handle) {
  // Declared outside the locked block so that the object's destructor, which may free a cairo
  // surface or a Pango description, runs after the mutex is released.
  std::unique_ptr<Object> doomed;
  {
    std::lock_guard lock(TableMutex());
    auto it = Table().find(handle);
    if (it == Table().end() || it->second->stock) return false;
    doomed = std::move(it->second);
    Table().erase(it);
  }
  return true;
}

// Creates and registers a bitmap, returning the object and storing its handle. On failure it
// returns null and leaves *handle as it was, so callers start with a null handle.
Bitmap* NewBitmap(int width, int height, bool alpha, HBITMAP* handle) {
  auto bitmap = std::make_unique<Bitmap>();
  // The surface is at least one pixel each way, while width and height below keep the requested
  // size: a 0 x 5 bitmap has a 1 x 5 surface but reports a width of 0.
  bitmap->surface = cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, std::max(width, 1),
                                               std::max(height, 1));
  // Cairo reports failure through the status of the surface and not by a null pointer. The Bitmap
  // destructor releases the failed surface.
  if (cairo_surface_status(bitmap->surface) != CAIRO_STATUS_SUCCESS) return nullptr;
  bitmap->width = width;
  bitmap->height = height;
  Bitmap* raw = bitmap.get();
  *handle = static_cast<HBITMAP>(Register(std::move(bitmap)));
  return raw;
}

// Scales each channel from 0..255 to cairo's 0.0..1.0: 255 gives 1.0 and 128 about 0.502. The
// source is fully opaque.
void SetSource(cairo_t* cr, COLORREF color) {
  cairo_set_source_rgb(cr, GetRValue(color) / 255.0, GetGValue(color) / 255.0, GetBValue(color) / 255.0);
}

namespace {

// Sets the flag before registering, so the object is already protected from deletion when its
// handle enters the table.
template <class T>
HGDIOBJ Stock(std::unique_ptr<T> object) {
  object->stock = true;
  return Register(std::move(object));
}

// The stock handles, indexed by their GetStockObject number. Slots the constructor does not fill
// stay null, and GetStockObject returns that null for them.
struct StockObjects {
  HGDIOBJ objects[20]{};
  HBITMAP bitmap = nullptr;
  StockObjects() {
    auto brush = [](bool hollow, COLORREF color) {
      auto b = std::make_unique<Brush>();
      b->hollow = hollow;
      b->color = color;
      return Stock(std::move(b));
    };
    auto pen = [](int style, COLORREF color) {
      auto p = std::make_unique<Pen>();
      p->style = style;
      p->color = color;
      return Stock(std::move(p));
    };
    objects[WHITE_BRUSH] = brush(false, RGB(255, 255, 255));
    objects[LTGRAY_BRUSH] = brush(false, RGB(192, 192, 192));
    objects[GRAY_BRUSH] = brush(false, RGB(128, 128, 128));
    objects[DKGRAY_BRUSH] = brush(false, RGB(64, 64, 64));
    objects[BLACK_BRUSH] = brush(false, RGB(0, 0, 0));
    objects[NULL_BRUSH] = brush(true, 0);
    objects[WHITE_PEN] = pen(PS_SOLID, RGB(255, 255, 255));
    objects[BLACK_PEN] = pen(PS_SOLID, RGB(0, 0, 0));
    objects[NULL_PEN] = pen(PS_NULL, 0);
    for (int index : {SYSTEM_FONT, DEFAULT_GUI_FONT}) {
      auto font = std::make_unique<Font>();
      // In a LOGFONT a negative height is the em height and not the cell height, so this asks for
      // 12 pixels, or 9 points at 96 dpi.
      font->log.lfHeight = -12;
      font->log.lfWeight = FW_NORMAL;
      font->log.lfCharSet = DEFAULT_CHARSET;
      // The size of the literal includes its terminator: 13 UTF-16 units, 26 bytes.
      std::memcpy(font->log.lfFaceName, u"MS Shell Dlg", sizeof(u"MS Shell Dlg"));
      objects[index] = Stock(std::move(font));
    }
    // Built directly instead of through NewBitmap, which would register it before the stock flag
    // could be set.
    auto stockBitmap = std::make_unique<Bitmap>();
    stockBitmap->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    stockBitmap->width = stockBitmap->height = 1;
    bitmap = static_cast<HBITMAP>(Stock(std::move(stockBitmap)));
  }
};

// Built on first use; the initialisation of a local static lets only one thread run the
// constructor while others wait.
StockObjects& Stocks() {
  static StockObjects* stocks = new StockObjects;
  return *stocks;
}

}  // namespace

HBITMAP StockBitmap() { return Stocks().bitmap; }
HFONT StockFont() { return static_cast<HFONT>(Stocks().objects[SYSTEM_FONT]); }

// Regions.
Region::Region(const RECT& r) {
  // Converts edges to origin and size. An inverted rectangle becomes an empty one: left 10 and
  // right 4 give a width of 0, not -6.
  const cairo_rectangle_int_t rect{r.left, r.top, std::max(0, r.right - r.left), std::max(0, r.bottom - r.top)};
  m_region = cairo_region_create_rectangle(&rect);
}
// Copies the cairo region itself, so changing one Region does not affect the other.
Region::Region(const Region& other) : m_region(other.m_region ? cairo_region_copy(other.m_region) : nullptr) {}
Region& Region::operator=(const Region& other) {
  // Without this test a self-assignment would destroy the region and then copy from it.
  if (this != &other) {
    if (m_region) cairo_region_destroy(m_region);
    m_region = other.m_region ? cairo_region_copy(other.m_region) : nullptr;
  }
  return *this;
}
Region::~Region() {
  if (m_region) cairo_region_destroy(m_region);
}
bool Region::Empty() const { return !m_region || cairo_region_is_empty(m_region); }
// A null region is already empty, so there is nothing to take away. An inverted rectangle removes
// nothing.
void Region::Subtract(const RECT& r) {
  if (!m_region) return;
  const cairo_rectangle_int_t rect{r.left, r.top, std::max(0, r.right - r.left), std::max(0, r.bottom - r.top)};
  cairo_region_subtract_rectangle(m_region, &rect);
}
// Clips the region to the rectangle; an inverted rectangle has no area and leaves the region
// empty.
void Region::Intersect(const RECT& r) {
  if (!m_region) return;
  const cairo_rectangle_int_t rect{r.left, r.top, std::max(0, r.right - r.left), std::max(0, r.bottom - r.top)};
  cairo_region_intersect_rectangle(m_region, &rect);
}
void Region::Intersect(const Region& other) {
  if (m_region && other.m_region) cairo_region_intersect(m_region, other.m_region);
}
RECT Region::Extents() const {
  if (!m_region) return {};
  cairo_rectangle_int_t e;
  cairo_region_get_extents(m_region, &e);
  // Back from origin and size to edges: x 2 with width 5 gives left 2 and right 7, the right edge
  // being outside.
  return {e.x, e.y, e.x + e.width, e.y + e.height};
}
// Breaks the region into rectangles that do not overlap, so a caller can paint them one after
// another without touching a pixel twice. Empty for a null region.
std::vector<RECT> Region::Rects() const {
  std::vector<RECT> rects;
  if (!m_region) return rects;
  const int n = cairo_region_num_rectangles(m_region);
  for (int i = 0; i < n; ++i) {
    cairo_rectangle_int_t e;
    cairo_region_get_rectangle(m_region, i, &e);
    rects.push_back({e.x, e.y, e.x + e.width, e.y + e.height});
  }
  return rects;
}

}  // namespace Platform::GdiDetail

using namespace Platform::GdiDetail;

HPEN CreatePen(int style, int width, COLORREF color) {
  // Other styles are refused here, so code that draws with a pen made by this call meets only
  // these five.
  if (style != PS_SOLID && style != PS_NULL && style != PS_DASH && style != PS_DOT && style != PS_INSIDEFRAME) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto pen = std::make_unique<Pen>();
  pen->style = style;
  // Zero and negative widths are stored as 1, and GetObjectW later reports that 1.
  pen->width = std::max(width, 1);
  // Keeps the three colour bytes and drops the top one, which in a COLORREF can hold palette
  // flags: 0x02FF0000 is stored as 0x00FF0000, plain blue.
  pen->color = color & 0xFFFFFF;
  return static_cast<HPEN>(Register(std::move(pen)));
}

HBRUSH CreateSolidBrush(COLORREF color) {
  auto brush = std::make_unique<Brush>();
  brush->color = color & 0xFFFFFF;
  return static_cast<HBRUSH>(Register(std::move(brush)));
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* log) {
  if (!log || (log->lbStyle != BS_SOLID && log->lbStyle != BS_NULL)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto brush = std::make_unique<Brush>();
  // A hollow brush still stores its colour, which GetObjectW returns along with BS_NULL. The hatch
  // field is not read.
  brush->hollow = log->lbStyle == BS_NULL;
  brush->color = log->lbColor & 0xFFFFFF;
  return static_cast<HBRUSH>(Register(std::move(brush)));
}

// Copies the record without looking for the face, so an unknown face name does not fail here.
HFONT CreateFontIndirectW(const LOGFONTW* log) {
  if (!log) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto font = std::make_unique<Font>();
  font->log = *log;
  // The caller's array may be filled to the end without a terminator; this cuts such a name to
  // LF_FACESIZE - 1 units so that it can be read as a string.
  font->log.lfFaceName[LF_FACESIZE - 1] = 0;
  return static_cast<HFONT>(Register(std::move(font)));
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCWSTR faceName) {
  // Zeroed first, so the face name stays terminated after the bounded copy below, and a null
  // faceName leaves it empty.
  LOGFONTW log{};
  log.lfHeight = height;
  log.lfWidth = width;
  log.lfEscapement = escapement;
  log.lfOrientation = orientation;
  log.lfWeight = weight;
  log.lfItalic = static_cast<BYTE>(italic);
  log.lfUnderline = static_cast<BYTE>(underline);
  log.lfStrikeOut = static_cast<BYTE>(strikeOut);
  log.lfCharSet = static_cast<BYTE>(charSet);
  log.lfOutPrecision = static_cast<BYTE>(outPrecision);
  log.lfClipPrecision = static_cast<BYTE>(clipPrecision);
  log.lfQuality = static_cast<BYTE>(quality);
  log.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
  if (faceName)
    for (int i = 0; i < LF_FACESIZE - 1 && faceName[i]; ++i) log.lfFaceName[i] = faceName[i];
  return CreateFontIndirectW(&log);
}

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
  // Zero sizes are accepted; NewBitmap gives them a one-pixel surface.
  if (width < 0 || height < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HBITMAP handle = nullptr;
  if (!NewBitmap(width, height, false, &handle)) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return handle;
}

// The pixels are the cairo surface's own memory, so what the caller writes there is what gets
// drawn. The pointer belongs to the bitmap and dies with it.
HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
  // Cleared before the checks, so a failed call leaves no stale pointer with the caller.
  if (bits) *bits = nullptr;
  if (!info || usage != DIB_RGB_COLORS || section || info->bmiHeader.biBitCount != 32 ||
      info->bmiHeader.biCompression != BI_RGB || info->bmiHeader.biWidth <= 0 || info->bmiHeader.biHeight >= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const int width = info->bmiHeader.biWidth;
  // The checks above let only negative heights through, which mean top-down rows: -20 becomes 20
  // rows. Cairo also stores the top row first, so no flipping is needed.
  const int height = -info->bmiHeader.biHeight;
  HBITMAP handle = nullptr;
  Bitmap* bitmap = NewBitmap(width, height, true, &handle);
  if (!bitmap) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Cairo requires a flush before its pixels are accessed directly, so that pending drawing is
  // finished.
  cairo_surface_flush(bitmap->surface);
  if (bits) *bits = cairo_image_surface_get_data(bitmap->surface);
  return handle;
}

BOOL GdiFlush() { return TRUE; }

HGDIOBJ GetStockObject(int index) {
  if (index < 0 || index >= static_cast<int>(std::size(Stocks().objects))) return nullptr;
  return Stocks().objects[index];
}

// Checks the cases that must not reach Unregister. Stock objects are answered first, since
// Unregister would return false for them while callers expect success.
BOOL DeleteObject(HGDIOBJ handle) {
  Object* object = Lookup(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (object->stock) return TRUE;
  // DCs live in the same table, but this call does not release them.
  if (object->kind == Kind::Dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Deleting a selected bitmap would free the surface a DC draws on. The count must drop to zero
  // first.
  if (object->kind == Kind::Bitmap && static_cast<Bitmap*>(object)->selected > 0) {
    SetLastError(ERROR_BUSY);
    return FALSE;
  }
  return Unregister(handle) ? TRUE : FALSE;
}

// A null buffer asks for the size needed. Otherwise the result is the number of bytes written, or
// 0 for an unknown handle, a kind without a record, or a buffer too small for a bitmap, pen or
// brush.
int GetObjectW(HGDIOBJ handle, int size, LPVOID buffer) {
  Object* object = Lookup(handle);
  if (!object) return 0;
  switch (object->kind) {
    case Kind::Bitmap: {
      auto* b = static_cast<Bitmap*>(object);
      if (!buffer) return sizeof(BITMAP);
      if (size < static_cast<int>(sizeof(BITMAP))) return 0;
      // Both surface formats take four bytes a pixel, so a width of 10 gives 40 bytes a row.
      BITMAP out{0, b->width, b->height, b->width * 4, 1, 32, nullptr};
      // The alpha format is the one CreateDIBSection asks for, so its bitmaps report their pixels
      // and those of CreateCompatibleBitmap report null.
      if (cairo_image_surface_get_format(b->surface) == CAIRO_FORMAT_ARGB32)
        out.bmBits = cairo_image_surface_get_data(b->surface);
      std::memcpy(buffer, &out, sizeof out);
      return sizeof(BITMAP);
    }
    case Kind::Font: {
      if (!buffer) return sizeof(LOGFONTW);
      // Unlike the other kinds, a font may be copied in part: a shorter buffer receives the
      // leading bytes of the record.
      const int n = std::min<int>(size, sizeof(LOGFONTW));
      std::memcpy(buffer, &static_cast<Font*>(object)->log, n);
      return n;
    }
    case Kind::Pen: {
      auto* p = static_cast<Pen*>(object);
      if (!buffer) return sizeof(LOGPEN);
      if (size < static_cast<int>(sizeof(LOGPEN))) return 0;
      // The pen width travels in the x of a POINT; y is set to 0.
      LOGPEN out{static_cast<UINT>(p->style), {p->width, 0}, p->color};
      std::memcpy(buffer, &out, sizeof out);
      return sizeof(LOGPEN);
    }
    case Kind::Brush: {
      auto* b = static_cast<Brush*>(object);
      if (!buffer) return sizeof(LOGBRUSH);
      if (size < static_cast<int>(sizeof(LOGBRUSH))) return 0;
      LOGBRUSH out{static_cast<UINT>(b->hollow ? BS_NULL : BS_SOLID), b->color, 0};
      std::memcpy(buffer, &out, sizeof out);
      return sizeof(LOGBRUSH);
    }
    default: return 0;
  }
}

DWORD GetObjectType(HGDIOBJ handle) {
  Object* object = Lookup(handle);
  if (!object) return 0;
  switch (object->kind) {
    case Kind::Pen: return OBJ_PEN;
    case Kind::Brush: return OBJ_BRUSH;
    case Kind::Font: return OBJ_FONT;
    case Kind::Bitmap: return OBJ_BITMAP;
    case Kind::Dc: return static_cast<Dc*>(object)->memory ? OBJ_MEMDC : OBJ_DC;
    default: return 0;
  }
}

namespace {

// An unknown index gives 0, which is also the value of black, so callers cannot tell the two
// apart.
COLORREF SysColorOf(int index) {
  switch (index) {
    case COLOR_SCROLLBAR: return RGB(200, 200, 200);
    case COLOR_BACKGROUND: return RGB(0, 0, 0);
    case COLOR_ACTIVECAPTION: return RGB(153, 180, 209);
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_WINDOWFRAME: return RGB(100, 100, 100);
    case COLOR_WINDOWTEXT: return RGB(0, 0, 0);
    case COLOR_CAPTIONTEXT: return RGB(0, 0, 0);
    case COLOR_HIGHLIGHT: return RGB(0, 120, 215);
    case COLOR_HIGHLIGHTTEXT: return RGB(255, 255, 255);
    case COLOR_BTNFACE: return RGB(240, 240, 240);
    case COLOR_BTNSHADOW: return RGB(160, 160, 160);
    case COLOR_GRAYTEXT: return RGB(109, 109, 109);
    case COLOR_BTNTEXT: return RGB(0, 0, 0);
    case COLOR_BTNHIGHLIGHT: return RGB(255, 255, 255);
    case COLOR_3DDKSHADOW: return RGB(105, 105, 105);
    case COLOR_3DLIGHT: return RGB(227, 227, 227);
    case COLOR_INFOTEXT: return RGB(0, 0, 0);
    case COLOR_INFOBK: return RGB(255, 255, 225);
    case COLOR_HOTLIGHT: return RGB(0, 102, 204);
    default: return 0;
  }
}

}  // namespace

DWORD GetSysColor(int index) { return SysColorOf(index); }

// Makes one brush for an index on first request and returns the same handle afterwards. The local
// mutex is held while Register takes the table mutex, so code holding the table mutex must not
// call this.
HBRUSH GetSysColorBrush(int index) {
  static std::mutex mutex;
  static std::unordered_map<int, HBRUSH> brushes;
  std::lock_guard lock(mutex);
  // A new entry starts as null. Being a reference, the assignment below also fills the cache.
  HBRUSH& brush = brushes[index];
  if (!brush) {
    auto b = std::make_unique<Brush>();
    b->color = SysColorOf(index);
    // The stock flag makes DeleteObject answer TRUE without deleting, so a caller that deletes the
    // brush does not leave a dead handle in the cache.
    b->stock = true;
    brush = static_cast<HBRUSH>(Register(std::move(b)));
  }
  return brush;
}
