// The drawing layer's own records: GDI objects, device contexts and the
// pixels of windows. Internal to Platform/Gdi and Platform/GdiPlus.
//
// Handles are the objects' addresses, valid while the object is listed in
// the table (a stale or foreign handle is refused, never followed). An
// object is used by one thread at a time, as GDI objects are; the table
// alone is shared.
#pragma once

#include <cairo.h>

#include <atomic>
#include <memory>
#include <vector>

#include "Platform/Gdi/GdiTypes.h"

typedef struct _PangoFontDescription PangoFontDescription;
typedef struct _PangoContext PangoContext;
typedef struct _PangoLayout PangoLayout;

namespace Platform::GdiDetail {

enum class Kind { Pen, Brush, Font, Bitmap, Dc, Icon };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  const Kind kind;
  bool stock = false;
};

struct Pen : Object {
  Pen() : Object(Kind::Pen) {}
  int style = PS_SOLID;
  int width = 1;
  COLORREF color = 0;
};

struct Brush : Object {
  Brush() : Object(Kind::Brush) {}
  bool hollow = false;
  COLORREF color = 0;
};

struct FontMetrics {
  int ascent = 0;
  int descent = 0;
  int em = 0;  // the character height, pixels
  int aveWidth = 0;
  int maxWidth = 0;
};

struct Font : Object {
  Font() : Object(Kind::Font) {}
  ~Font() override;
  LOGFONTW log{};
  // Made on first use, with the metrics.
  PangoFontDescription* desc = nullptr;
  FontMetrics metrics;
};

// An image surface: CAIRO_FORMAT_RGB24 for device-dependent bitmaps,
// CAIRO_FORMAT_ARGB32 for 32-bit DIB sections and images.
struct Bitmap : Object {
  Bitmap() : Object(Kind::Bitmap) {}
  ~Bitmap() override;
  cairo_surface_t* surface = nullptr;
  int width = 0;
  int height = 0;
  int bitsPixel = 32;
  // Device contexts that hold it; the stock bitmap is held by those of
  // every thread.
  std::atomic<int> selected{0};
};

struct Icon : Object {
  Icon() : Object(Kind::Icon) {}
  ~Icon() override;
  cairo_surface_t* surface = nullptr;  // ARGB32
  int width = 0;
  int height = 0;
  bool cursor = false;
  int cursorId = 0;
};

// The pixels of a top-level window (Platform/Window/DrawArea.h).
struct WindowPixels {
  ~WindowPixels();
  cairo_surface_t* surface = nullptr;  // RGB24, the window rectangle's size
  int width = 0;
  int height = 0;
  unsigned generation = 0;  // raised when the surface is replaced
};

// A clip region owned by value.
class Region {
 public:
  Region() = default;
  explicit Region(const RECT& r);
  Region(const Region& other);
  Region& operator=(const Region& other);
  ~Region();
  bool Empty() const;
  void Subtract(const RECT& r);
  void Intersect(const RECT& r);
  void Intersect(const Region& other);
  RECT Extents() const;
  std::vector<RECT> Rects() const;
  cairo_region_t* get() const { return m_region; }

 private:
  cairo_region_t* m_region = nullptr;
};

struct DcState {
  HPEN pen = nullptr;
  HBRUSH brush = nullptr;
  HFONT font = nullptr;
  HBITMAP bitmap = nullptr;
  COLORREF text = 0;
  COLORREF bk = 0xFFFFFF;
  int bkMode = OPAQUE;
  UINT align = TA_LEFT | TA_TOP;
  int stretchMode = BLACKONWHITE;
  POINT pos{};
  POINT windowOrg{};
  POINT viewportOrg{};
  bool clipped = false;
  Region clip;  // device coordinates, when clipped
};

struct Dc : Object {
  Dc() : Object(Kind::Dc) {}
  ~Dc() override;
  bool memory = false;
  bool compatible = false;  // made by CreateCompatibleDC, freed by DeleteDC
  HWND window = nullptr;
  bool wholeWindow = false;
  std::shared_ptr<WindowPixels> pixels;  // window DCs
  RECT area{};                           // window DCs: the part of the surface
  std::vector<RECT> covered;             // window DCs: children left alone
  DcState state;
  std::vector<DcState> saved;
  // Cached drawing context: device origin, clip and logical origin applied.
  cairo_t* cr = nullptr;
  unsigned crGeneration = 0;
};

// The table.
HGDIOBJ Register(std::unique_ptr<Object> object);
Object* Lookup(HGDIOBJ handle);
template <class T>
T* LookupAs(HGDIOBJ handle, Kind kind) {
  Object* object = Lookup(handle);
  return object && object->kind == kind ? static_cast<T*>(object) : nullptr;
}
inline Dc* LookupDc(HDC dc) { return LookupAs<Dc>(dc, Kind::Dc); }
inline Pen* LookupPen(HPEN pen) { return LookupAs<Pen>(pen, Kind::Pen); }
inline Brush* LookupBrush(HBRUSH brush) { return LookupAs<Brush>(brush, Kind::Brush); }
inline Font* LookupFont(HFONT font) { return LookupAs<Font>(font, Kind::Font); }
inline Bitmap* LookupBitmap(HBITMAP bitmap) { return LookupAs<Bitmap>(bitmap, Kind::Bitmap); }
inline Icon* LookupIcon(HICON icon) { return LookupAs<Icon>(icon, Kind::Icon); }
// Frees a listed object; false when the handle is not listed or stock.
bool Unregister(HGDIOBJ handle);

// The stock bitmap of a fresh memory DC (1 x 1).
HBITMAP StockBitmap();
HFONT StockFont();

// The DC's drawing context, ready for logical coordinates; null when the
// DC has nothing to draw on. Callers bracket their changes with
// cairo_save/cairo_restore.
cairo_t* Prepare(Dc& dc);
// Drops the cached context (after a change of clip, origin or bitmap).
void Invalidate(Dc& dc);
// The surface the DC draws on and the device position of its origin there.
cairo_surface_t* TargetSurface(Dc& dc, POINT* origin);
// The device-space bounds the DC may draw in (its clip box).
RECT DeviceBounds(Dc& dc);
// The window's surface, made or resized to its window rectangle.
std::shared_ptr<WindowPixels> PixelsOf(HWND root, SIZE size);

void SetSource(cairo_t* cr, COLORREF color);
// A bitmap surface of the given size; RGB24 unless alpha.
Bitmap* NewBitmap(int width, int height, bool alpha, HBITMAP* handle);

// Fonts (Fonts.cpp): the process's font configuration, made once before any
// text is laid out.
void EnsureFontConfig();
const FontMetrics& MetricsOf(Font& font);
PangoFontDescription* DescriptionOf(Font& font);
// The calling thread's layout context (96 DPI, integer metrics).
PangoContext* ThreadPangoContext();

}  // namespace Platform::GdiDetail
