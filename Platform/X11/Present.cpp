// What the drawing layer painted, copied to the X windows; the colour key as
// a Shape mask and the constant alpha as the window's opacity.
#include <algorithm>
#include <vector>

#include "Platform/Gdi/Capture.h"
#include "Platform/Window/Layered.h"
#include "Platform/Window/Window.h"
#include "Platform/X11/X11Detail.h"

#include <X11/extensions/shape.h>

namespace Platform::X11Detail {

namespace {

// The window's shape: every pixel but those of the key colour.
std::vector<XRectangle> OpaqueRuns(const WindowSurfaceView& view, COLORREF key) {
  const DWORD keyRgb = (static_cast<DWORD>(key & 0xFF) << 16) | (key & 0xFF00) | ((key >> 16) & 0xFF);
  std::vector<XRectangle> runs;
  for (int y = 0; y < view.height; ++y) {
    const auto* row = reinterpret_cast<const DWORD*>(view.data + static_cast<size_t>(y) * view.stride);
    for (int x = 0; x < view.width;) {
      while (x < view.width && (row[x] & 0xFFFFFF) == keyRgb) ++x;
      const int start = x;
      while (x < view.width && (row[x] & 0xFFFFFF) != keyRgb) ++x;
      if (x > start)
        runs.push_back({static_cast<short>(start), static_cast<short>(y), static_cast<unsigned short>(x - start), 1});
    }
  }
  return runs;
}

}  // namespace

void Present(HWND handle, const RECT& rect) {
  ConnectionPtr c = ConnectionOfWindow(handle);
  if (!c) return;
  WindowSurfaceView view;
  if (!ViewWindowSurface(handle, &view)) return;
  COLORREF key = 0;
  BYTE alpha = 255;
  DWORD flags = 0;
  if (!(GetWindowLongPtrW(handle, GWL_EXSTYLE) & WS_EX_LAYERED) ||
      !GetLayeredWindowAttributes(handle, &key, &alpha, &flags))
    flags = 0;
  std::lock_guard guard(c->mutex);
  auto it = c->windows.find(handle);
  if (it == c->windows.end()) return;
  Connection::Shown& shown = it->second;
  const int width = std::min<int>(view.width, shown.rect.right - shown.rect.left);
  const int height = std::min<int>(view.height, shown.rect.bottom - shown.rect.top);
  const int left = std::clamp<int>(rect.left, 0, width);
  const int top = std::clamp<int>(rect.top, 0, height);
  const int right = std::clamp<int>(rect.right, left, width);
  const int bottom = std::clamp<int>(rect.bottom, top, height);
  if (flags & LWA_COLORKEY) {
    const std::vector<XRectangle> runs = OpaqueRuns(view, key);
    XShapeCombineRectangles(c->display, shown.window, ShapeBounding, 0, 0, const_cast<XRectangle*>(runs.data()),
                            static_cast<int>(runs.size()), ShapeSet, YXBanded);
    shown.shaped = true;
  } else if (shown.shaped) {
    XShapeCombineMask(c->display, shown.window, ShapeBounding, 0, 0, 0, ShapeSet);
    shown.shaped = false;
  }
  // Opaque without a compositor: the property only asks one to blend.
  const unsigned long opacity = (flags & LWA_ALPHA) ? static_cast<unsigned long>(alpha) * 0xFFFFFFFFul / 255 : ~0ul;
  if (opacity != shown.opacity) {
    shown.opacity = opacity;
    if (opacity == ~0ul) {
      XDeleteProperty(c->display, shown.window, c->atoms.netWmOpacity);
    } else {
      const unsigned long value = opacity & 0xFFFFFFFFul;
      XChangeProperty(c->display, shown.window, c->atoms.netWmOpacity, c->atoms.cardinal, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&value), 1);
    }
  }
  if (right > left && bottom > top) {
    XImage* image = XCreateImage(c->display, c->visual, 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(const_cast<unsigned char*>(view.data)),
                                 static_cast<unsigned>(view.width), static_cast<unsigned>(view.height), 32,
                                 view.stride);
    if (image) {
      image->byte_order = LSBFirst;
      GC gc = XCreateGC(c->display, shown.window, 0, nullptr);
      XPutImage(c->display, shown.window, gc, image, left, top, left, top, static_cast<unsigned>(right - left),
                static_cast<unsigned>(bottom - top));
      XFreeGC(c->display, gc);
      image->data = nullptr;  // the layer's pixels, not the image's
      XDestroyImage(image);
    }
  }
  // Writing a large image makes Xlib read what the server sent meanwhile;
  // the reader is woken to handle events that now wait in the queue.
  XFlush(c->display);
  WakeReader(*c);
}

}  // namespace Platform::X11Detail
