// GDI+ values: status, colours, geometry, units and modes.
#pragma once

#include "Platform/Gdi/GdiTypes.h"

namespace Gdiplus {

using REAL = float;
using ARGB = DWORD;
using PROPID = ULONG;
using PixelFormat = INT;

// The status of a call; an object keeps the last failing one until it is
// read (GetLastStatus answers it and clears it).
enum Status {
  // Zero is the one success value, so a caller compares with Ok; the other numbers are failures
  // and follow the platform's own numbering.
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  FontFamilyNotFound = 14,
  FontStyleNotFound = 15,
  NotTrueTypeFont = 16,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18,
  PropertyNotFound = 19,
  PropertyNotSupported = 20,
};

// World units go through the graphics' transform first. A point is 1/72 inch, so its size in
// pixels depends on the resolution, while UnitPixel does not.
enum Unit { UnitWorld = 0, UnitDisplay = 1, UnitPixel = 2, UnitPoint = 3 };

// In GDI+, HighQuality and AntiAlias smooth edges; Default, HighSpeed and None leave them jagged.
enum SmoothingMode {
  SmoothingModeInvalid = -1,
  SmoothingModeDefault = 0,
  SmoothingModeHighSpeed = 1,
  SmoothingModeHighQuality = 2,
  SmoothingModeNone = 3,
  SmoothingModeAntiAlias = 4,
};

// The numbers are the platform's and are no ranking: NearestNeighbor is 5 but the coarsest. The
// two HighQuality forms at the end also prefilter, which matters when shrinking.
enum InterpolationMode {
  InterpolationModeInvalid = -1,
  InterpolationModeDefault = 0,
  InterpolationModeLowQuality = 1,
  InterpolationModeHighQuality = 2,
  InterpolationModeBilinear = 3,
  InterpolationModeBicubic = 4,
  InterpolationModeNearestNeighbor = 5,
  InterpolationModeHighQualityBilinear = 6,
  InterpolationModeHighQualityBicubic = 7,
};

// HighQuality and Half move pixel centres by half a pixel; the others keep centres on whole
// coordinates.
enum PixelOffsetMode {
  PixelOffsetModeInvalid = -1,
  PixelOffsetModeDefault = 0,
  PixelOffsetModeHighSpeed = 1,
  PixelOffsetModeHighQuality = 2,
  PixelOffsetModeNone = 3,
  PixelOffsetModeHalf = 4,
};

// The GridFit hints snap glyph outlines to the pixel grid, which sharpens stems but may change
// letter spacing.
enum TextRenderingHint {
  TextRenderingHintSystemDefault = 0,
  TextRenderingHintSingleBitPerPixelGridFit = 1,
  TextRenderingHintSingleBitPerPixel = 2,
  TextRenderingHintAntiAliasGridFit = 3,
  TextRenderingHintAntiAlias = 4,
  TextRenderingHintClearTypeGridFit = 5,
};

enum CompositingQuality { CompositingQualityDefault = 0, CompositingQualityHighQuality = 2 };

// These are bits to be combined: bold and italic together are 1 | 2 = 3, which is an int in C++
// and no longer a FontStyle.
enum FontStyle { FontStyleRegular = 0, FontStyleBold = 1, FontStyleItalic = 2, FontStyleUnderline = 4 };

// Near and far follow the reading direction: near is left for left-to-right text, and the top when
// used for lines.
enum StringAlignment { StringAlignmentNear = 0, StringAlignmentCenter = 1, StringAlignmentFar = 2 };

enum StringTrimming {
  StringTrimmingNone = 0,
  StringTrimmingCharacter = 1,
  StringTrimmingWord = 2,
  StringTrimmingEllipsisCharacter = 3,
  StringTrimmingEllipsisWord = 4,
  StringTrimmingEllipsisPath = 5,
};

// Separate bits that may be combined with |. LineLimit lays out whole lines only, and NoClip lets
// text show outside the layout rectangle.
enum StringFormatFlags {
  StringFormatFlagsNoFitBlackBox = 0x4,
  StringFormatFlagsNoWrap = 0x1000,
  StringFormatFlagsLineLimit = 0x2000,
  StringFormatFlagsNoClip = 0x4000,
};

enum ColorMatrixFlags { ColorMatrixFlagsDefault = 0 };
enum ColorAdjustType { ColorAdjustTypeDefault = 0, ColorAdjustTypeBitmap = 1 };
// Alternate fills by the even-odd rule, so overlapping areas turn into holes; Winding counts
// direction and keeps them filled.
enum FillMode { FillModeAlternate = 0, FillModeWinding = 1 };

// Bits 8 to 15 hold the bits per pixel: 0x20 = 32 in all three. PARGB stores colours already
// multiplied by alpha, ARGB does not.
constexpr PixelFormat PixelFormat32bppRGB = 0x00022009;
constexpr PixelFormat PixelFormat32bppARGB = 0x0026200A;
constexpr PixelFormat PixelFormat32bppPARGB = 0x000E200B;

// The frame delays of an animated image (PropertyTagTypeLong, hundredths
// of a second each).
constexpr PROPID PropertyTagFrameDelay = 0x5100;
constexpr WORD PropertyTagTypeLong = 4;

// The value's bytes are read according to type, and length counts bytes rather than elements: two
// LONGs give 2 * sizeof(LONG).
struct PropertyItem {
  PROPID id;
  ULONG length;  // bytes of value
  WORD type;
  VOID* value;
};

// A colour kept as one number 0xAARRGGBB with alpha not multiplied in. The default is opaque
// black, not transparent, and the one-argument constructor converts a plain ARGB number
// implicitly.
class Color {
 public:
  Color() : m_argb(0xFF000000u) {}
  Color(BYTE r, BYTE g, BYTE b) : m_argb(MakeARGB(255, r, g, b)) {}
  Color(BYTE a, BYTE r, BYTE g, BYTE b) : m_argb(MakeARGB(a, r, g, b)) {}
  Color(ARGB argb) : m_argb(argb) {}  // NOLINT: as the platform's
  ARGB GetValue() const { return m_argb; }
  void SetValue(ARGB argb) { m_argb = argb; }
  BYTE GetA() const { return static_cast<BYTE>(m_argb >> 24); }
  BYTE GetR() const { return static_cast<BYTE>(m_argb >> 16); }
  BYTE GetG() const { return static_cast<BYTE>(m_argb >> 8); }
  BYTE GetB() const { return static_cast<BYTE>(m_argb); }
  // Alpha is lost here, and the byte order changes because COLORREF keeps red lowest: 0xFF102030
  // becomes 0x00302010.
  COLORREF ToCOLORREF() const { return RGB(GetR(), GetG(), GetB()); }
  // COLORREF has no alpha, so the result is made opaque. A round trip through ToCOLORREF therefore
  // turns a half-transparent colour opaque.
  void SetFromCOLORREF(COLORREF c) { m_argb = MakeARGB(255, GetRValue(c), GetGValue(c), GetBValue(c)); }
  // Each byte is widened before the shift: a BYTE would promote to int, where 255 << 24 does not
  // fit. MakeARGB(128, 0, 0, 0) gives 0x80000000.
  static ARGB MakeARGB(BYTE a, BYTE r, BYTE g, BYTE b) {
    return (static_cast<ARGB>(a) << 24) | (static_cast<ARGB>(r) << 16) | (static_cast<ARGB>(g) << 8) | b;
  }
  // Transparent is white with alpha 0, so it is not equal to Color(0, 0, 0, 0) when the values are
  // compared.
  enum : ARGB { Black = 0xFF000000u, White = 0xFFFFFFFFu, Transparent = 0x00FFFFFFu };

 private:
  ARGB m_argb;
};

struct PointF {
  PointF() : X(0), Y(0) {}
  PointF(REAL x, REAL y) : X(x), Y(y) {}
  REAL X, Y;
};

struct SizeF {
  SizeF() : Width(0), Height(0) {}
  SizeF(REAL w, REAL h) : Width(w), Height(h) {}
  REAL Width, Height;
};

struct Rect {
  Rect() : X(0), Y(0), Width(0), Height(0) {}
  Rect(INT x, INT y, INT w, INT h) : X(x), Y(y), Width(w), Height(h) {}
  INT X, Y, Width, Height;
};

// The size is stored, not the far edges: RectF(10, 10, 120, 30) ends at right 130 and bottom 40.
struct RectF {
  RectF() : X(0), Y(0), Width(0), Height(0) {}
  RectF(REAL x, REAL y, REAL w, REAL h) : X(x), Y(y), Width(w), Height(h) {}
  REAL X, Y, Width, Height;
  REAL GetRight() const { return X + Width; }
  REAL GetBottom() const { return Y + Height; }
};

// A colour is the row (R, G, B, A, 1) multiplied by this matrix, so the diagonal scales channels
// and row 4 adds offsets. There is no constructor: start from {} and set the diagonal to 1, or
// unset cells hold garbage.
struct ColorMatrix {
  REAL m[5][5];
};

// One entry of a remap table: pixels of oldColor are drawn as newColor. Mapping to a colour of
// alpha 0 makes a colour key.
struct ColorMap {
  Color oldColor;
  Color newColor;
};

// The defaults are enough for an ordinary start. The hooks in the output matter only when the
// background thread is suppressed.
struct GdiplusStartupInput {
  UINT32 GdiplusVersion = 1;
  void* DebugEventCallback = nullptr;
  BOOL SuppressBackgroundThread = FALSE;
  BOOL SuppressExternalCodecs = FALSE;
};
struct GdiplusStartupOutput {
  void* NotificationHook = nullptr;
  void* NotificationUnhook = nullptr;
};

// Version 1 only; every start needs its shutdown.
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output);
// Takes the token that the matching start filled in. GDI+ objects have to be destroyed before this
// call.
void GdiplusShutdown(ULONG_PTR token);

}  // namespace Gdiplus
