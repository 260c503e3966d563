/*
 * Loads icons, bitmaps and standard cursors, and draws, copies and takes apart the icons.
 * LoadImageW gathers the bytes from a file or an icon resource, NearestImage narrows an icon file
 * to one image, Decode turns it into a scaled surface, and NewIcon lists that surface under a
 * handle. The application icon and the cursors come from StockIcon instead, a locked table shared
 * by the threads that hands out one lasting handle per id. Cursors are Icon records too, which is
 * how StandardCursorId gets from a handle back to its id.
 */
#include "Platform/Gdi/Icons.h"

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "Platform/Dialog/Resources.h"
#include "Platform/Gdi/GdiDetail.h"
#include "Platform/Gdi/Objects.h"
#include "Platform/GdiPlus/GdiPlusDetail.h"
#include "Platform/GdiPlus/Image.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Win32/ResourceModule.h"
#include "Platform/Window/Window.h"
#include "Platform/Window/Backend.h"

using namespace Platform::GdiDetail;

namespace {

bool ReadFileBytes(LPCWSTR name, std::vector<BYTE>* out) {
  std::string native;
  // A resource number is an integer in a pointer's place, so it has to be ruled out before the
  // name is read as text.
  if (!name || IS_INTRESOURCE(name) || Platform::ToNativePath(name, native) != 0) return false;
  std::ifstream in(native, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The first frame, scaled when a size is asked for; the caller owns it.
cairo_surface_t* Decode(const std::vector<BYTE>& bytes, const GUID* only, int cx, int cy) {
  Gdiplus::ImageData data;
  if (Platform::GdiPlusDetail::Decode(bytes.data(), bytes.size(), &data) != Gdiplus::Ok) return nullptr;
  // LoadImageW passes the BMP format for bitmaps, so another image type under that request is
  // refused.
  if (only && std::memcmp(&data.format, only, sizeof(GUID)) != 0) return nullptr;
  cairo_surface_t* frame = data.frames.front();
  const int w = cairo_image_surface_get_width(frame), h = cairo_image_surface_get_height(frame);
  // Each side falls back on its own, without keeping the proportions: a 48 x 48 frame asked for as
  // 32 x 0 becomes 32 x 48.
  if (cx <= 0) cx = w;
  if (cy <= 0) cy = h;
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cx, cy);
  Platform::GdiPlusDetail::PaintScaled(out, frame);
  return out;
}

// Reads from the highest byte down: the bytes 00 01 give 1 << 8 | 0 = 256. The caller checks that
// the range lies inside the vector.
uint32_t Little(const std::vector<BYTE>& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<size_t>(i)];
  return v;
}

// Of an icon file with several images, the one of the asked width, else the
// smallest wider one, else the widest, as an icon file of its own (or the
// PNG file it holds); anything else as it is.
std::vector<BYTE> NearestImage(std::vector<BYTE> bytes, int cx) {
  // An icon file starts with a zero word, the type 1 and the image count; bitmaps, PNG files and
  // cursor files pass through here unchanged.
  if (bytes.size() < 6 || Little(bytes, 0, 2) != 0 || Little(bytes, 2, 2) != 1) return bytes;
  const size_t count = Little(bytes, 4, 2);
  if (count < 2 || bytes.size() < 6 + 16 * count) return bytes;
  // An index equal to count means that no usable image has been found yet.
  size_t best = count;
  int bestWidth = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = 6 + 16 * i;
    // The width is one byte, in which 0 stands for 256.
    const int width = bytes[entry] ? bytes[entry] : 256;
    // Added in 64 bits, because two large 32-bit fields could wrap round and pass the bounds check
    // below.
    const uint64_t size = Little(bytes, entry + 8, 4), offset = Little(bytes, entry + 12, 4);
    if (offset + size > bytes.size()) continue;
    // Below the asked width a wider image wins, from there on a narrower one that still reaches
    // it. With widths 16, 32, 48 and 256 and cx 40 the choice goes 16, 32, 48 and stays at 48. Of
    // equal widths the first is kept.
    const bool better = best == count || (bestWidth < cx ? width > bestWidth : width >= cx && width < bestWidth);
    if (better) {
      best = i;
      bestWidth = width;
    }
  }
  if (best == count) return bytes;
  const size_t entry = 6 + 16 * best;
  const uint32_t size = Little(bytes, entry + 8, 4), offset = Little(bytes, entry + 12, 4);
  // An image stored as PNG (the large ones) is a PNG file of its own.
  static const BYTE png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // The size test comes first so that the comparison stays inside the image's own bytes.
  if (size >= sizeof png && std::equal(png, png + sizeof png, bytes.begin() + offset))
    return std::vector<BYTE>(bytes.begin() + offset, bytes.begin() + offset + size);
  std::vector<BYTE> one{0, 0, 1, 0, 1, 0};
  // Copies the 16-byte entry up to its last field, the offset, which changes in the new file.
  one.insert(one.end(), bytes.begin() + static_cast<long>(entry), bytes.begin() + static_cast<long>(entry) + 12);
  // The pixels follow the 6-byte header and the single 16-byte entry: 6 + 16 = 22, written low
  // byte first.
  const uint32_t at = 22;
  for (int i = 0; i < 4; ++i) one.push_back(static_cast<BYTE>(at >> (8 * i)));
  one.insert(one.end(), bytes.begin() + offset, bytes.begin() + offset + size);
  return one;
}

// The record takes over the surface; callers must not destroy it afterwards.
HICON NewIcon(cairo_surface_t* surface) {
  auto icon = std::make_unique<Icon>();
  icon->surface = surface;
  icon->width = cairo_image_surface_get_width(surface);
  icon->height = cairo_image_surface_get_height(surface);
  return static_cast<HICON>(Register(std::move(icon)));
}

HICON StockIcon(int id, bool cursor) {
  static std::mutex mutex;
  static std::unordered_map<int, HICON> stock;
  std::lock_guard lock(mutex);
  // Icons and cursors share ids, so the kind goes into the lowest bit: 32512 gives key 65024 as an
  // icon and 65025 as a cursor.
  HICON& handle = stock[id * 2 + (cursor ? 1 : 0)];
  if (!handle) {
    auto icon = std::make_unique<Icon>();
    icon->stock = true;
    icon->cursor = cursor;
    icon->cursorId = cursor ? id : 0;
    icon->width = icon->height = 32;
    icon->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32);
    handle = static_cast<HICON>(Register(std::move(icon)));
  }
  return handle;
}

}  // namespace

// The handle is an HBITMAP or an HICON depending on type. Bitmaps are taken from files alone,
// icons from files or resources.
HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags) {
  std::vector<BYTE> bytes;
  if (flags & LR_LOADFROMFILE) {
    if (!ReadFileBytes(name, &bytes)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
  } else if (type == IMAGE_ICON) {
    // The resource bytes take the same path as a file's, so they are read as a complete icon file.
    HRSRC resource = FindResourceW(instance, name, RT_GROUP_ICON);
    if (!resource) return nullptr;
    const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(instance, resource)));
    bytes.assign(data, data + SizeofResource(instance, resource));
  } else {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  if (type == IMAGE_BITMAP) {
    cairo_surface_t* image = Decode(bytes, &Gdiplus::ImageFormatBMP, cx, cy);
    if (!image) {
      SetLastError(ERROR_INVALID_DATA);
      return nullptr;
    }
    HBITMAP handle = nullptr;
    Bitmap* bitmap = NewBitmap(cairo_image_surface_get_width(image), cairo_image_surface_get_height(image), false,
                               &handle);
    if (bitmap) {
      cairo_t* cr = cairo_create(bitmap->surface);
      cairo_set_source_surface(cr, image, 0, 0);
      cairo_paint(cr);
      cairo_destroy(cr);
    }
    // The pixels have been copied into the bitmap by now, so the decoded surface goes whether or
    // not the bitmap was made.
    cairo_surface_destroy(image);
    return handle;
  }
  if (type != IMAGE_ICON) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A size that was given wins. A zero becomes the system's icon size with LR_DEFAULTSIZE, and
  // otherwise keeps the decoded frame's own size.
  if (cx == 0 && (flags & LR_DEFAULTSIZE)) cx = GetSystemMetrics(SM_CXICON);
  if (cy == 0 && (flags & LR_DEFAULTSIZE)) cy = GetSystemMetrics(SM_CYICON);
  cairo_surface_t* image = Decode(cx > 0 ? NearestImage(std::move(bytes), cx) : bytes, nullptr, cx, cy);
  if (!image) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  return NewIcon(image);
}

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
  if (!instance && name == IDI_APPLICATION) return StockIcon(32512, false);
  return static_cast<HICON>(LoadImageW(instance, name, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
}

// The unnamed parameters, among them the brush and the drawing flags, have no effect.
BOOL DrawIconEx(HDC handle, int x, int y, HICON iconHandle, int cx, int cy, UINT, HBRUSH, UINT) {
  Dc* dc = LookupDc(handle);
  Icon* icon = LookupIcon(iconHandle);
  if (!dc || !icon) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  cairo_t* cr = Prepare(*dc);
  if (!cr) return FALSE;
  // DrawIcon passes 0 for both sides and relies on this to get the icon's own size.
  if (cx <= 0) cx = icon->width;
  if (cy <= 0) cy = icon->height;
  cairo_save(cr);
  // Smoothing can blend past the edges of a scaled image; the clip keeps the drawing inside the
  // asked rectangle.
  cairo_rectangle(cr, x, y, cx, cy);
  cairo_clip(cr);
  // Moved before scaling, so x and y stay in the DC's units. A 32-pixel icon drawn 16 wide is
  // scaled by 0.5.
  cairo_translate(cr, x, y);
  cairo_scale(cr, static_cast<double>(cx) / icon->width, static_cast<double>(cy) / icon->height);
  // Set after the transforms, because cairo fixes a source to the matrix in force at this moment.
  cairo_set_source_surface(cr, icon->surface, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  // The context is cached in the DC, so the clip and scale must not outlive this call.
  cairo_restore(cr);
  cairo_surface_mark_dirty(cairo_get_target(cr));
  return TRUE;
}

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) { return DrawIconEx(dc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL); }

BOOL DestroyIcon(HICON icon) {
  Icon* record = LookupIcon(icon);
  if (!record) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Stock handles are shared by later loads, so they stay listed and the call still reports
  // success.
  return record->stock ? TRUE : (Unregister(icon) ? TRUE : FALSE);
}

// On success the caller owns both bitmaps and has to delete them.
BOOL GetIconInfo(HICON iconHandle, ICONINFO* info) {
  Icon* icon = LookupIcon(iconHandle);
  if (!icon || !info) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  HBITMAP colorHandle = nullptr, maskHandle = nullptr;
  Bitmap* color = NewBitmap(icon->width, icon->height, true, &colorHandle);
  Bitmap* mask = NewBitmap(icon->width, icon->height, false, &maskHandle);
  if (!color || !mask) {
    // One of the two may have been made before the other failed.
    if (colorHandle) DeleteObject(colorHandle);
    if (maskHandle) DeleteObject(maskHandle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  cairo_t* cr = cairo_create(color->surface);
  cairo_set_source_surface(cr, icon->surface, 0, 0);
  // Replaces the pixels instead of blending them, so the alpha arrives unchanged.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  // White, then black through the icon's alpha.
  cr = cairo_create(mask->surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  // Opaque pixels turn black and clear ones stay white; half-transparent ones end up mid grey.
  cairo_mask_surface(cr, icon->surface, 0, 0);
  cairo_destroy(cr);
  cairo_surface_flush(color->surface);
  cairo_surface_flush(mask->surface);
  info->fIcon = icon->cursor ? FALSE : TRUE;
  // Icon records store no hotspot, so the centre is reported: 16 for a width of 32.
  info->xHotspot = static_cast<DWORD>(icon->width / 2);
  info->yHotspot = static_cast<DWORD>(icon->height / 2);
  info->hbmMask = maskHandle;
  info->hbmColor = colorHandle;
  return TRUE;
}

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
  const auto id = static_cast<int>(reinterpret_cast<ULONG_PTR>(name));
  // The cast to int drops the upper bits of a real pointer, so the number counts only together
  // with IS_INTRESOURCE.
  const bool standard = !instance && IS_INTRESOURCE(name) &&
                        (id == 32512 || id == 32513 || id == 32514 || id == 32644 || id == 32645 || id == 32646 ||
                         id == 32649);
  if (!standard) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HCURSOR>(StockIcon(id, true));
}

namespace Platform {

// Answers 0 for plain icons and for handles that are not listed.
int StandardCursorId(HCURSOR cursor) {
  Icon* icon = LookupIcon(reinterpret_cast<HICON>(cursor));
  return icon && icon->cursor ? icon->cursorId : 0;
}

}  // namespace Platform

// The copy is a record of its own and never stock, so DestroyIcon frees it even when the source is
// a stock icon.
HICON CopyIcon(HICON icon) {
  Icon* source = LookupIcon(icon);
  if (!source || !source->surface) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, source->width, source->height);
  cairo_t* cr = cairo_create(copy);
  cairo_set_source_surface(cr, source->surface, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  return NewIcon(copy);
}
