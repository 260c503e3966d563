/*
 * Works out where a window draws within its root's pixel surface, keeps that surface for the
 * drawing layer and passes on word of changed pixels. The area query climbs from child to root and
 * shifts rectangles into root coordinates. The surface pointer lives in the window record and is
 * read and replaced under the table lock, while the paint hook is an atomic pointer outside that
 * lock.
 */
#include "Platform/Window/DrawArea.h"

#include <atomic>

#include "Platform/Window/WindowTable.h"

using namespace Platform::WindowDetail;

namespace Platform {

namespace {

RECT Offset(const RECT& r, LONG dx, LONG dy) { return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

}  // namespace

bool GetWindowDrawArea(HWND handle, bool wholeWindow, WindowDrawArea* out) {
  std::lock_guard lock(TableLock());
  WindowPtr window = FindLocked(handle);
  if (!window || window->MessageOnly()) return false;
  WindowPtr root = window;
  while (root->Child()) {
    WindowPtr parent = FindLocked(root->parent);
    if (!parent) break;
    root = parent;
  }
  // Screen positions: the root's window rectangle, this window's client origin.
  const POINT rootOrigin{root->rect.left, root->rect.top};
  const POINT clientOrigin = ClientOriginLocked(*window);
  // The window's rectangles are in its parent's coordinates, so client origin minus client.left
  // gives the place on screen where those coordinates start. With the root at 100, a child's
  // client.left at 10 and its client origin at 118, dx is 8 and the child's client area starts at
  // 18.
  const LONG dx = clientOrigin.x - window->client.left - rootOrigin.x;
  const LONG dy = clientOrigin.y - window->client.top - rootOrigin.y;
  out->root = root->handle;
  out->rootSize = {root->rect.right - root->rect.left, root->rect.bottom - root->rect.top};
  out->area = Offset(wholeWindow ? window->rect : window->client, dx, dy);
  out->covered.clear();
  if (window->style & WS_CLIPCHILDREN) {
    const LONG cx = clientOrigin.x - rootOrigin.x;
    const LONG cy = clientOrigin.y - rootOrigin.y;
    for (HWND childHandle : window->children) {
      WindowPtr child = FindLocked(childHandle);
      if (child && (child->style & WS_VISIBLE)) out->covered.push_back(Offset(child->rect, cx, cy));
    }
  }
  return true;
}

std::shared_ptr<void> GetWindowPixels(HWND root) {
  std::lock_guard lock(TableLock());
  WindowPtr window = FindLocked(root);
  return window ? window->pixels : nullptr;
}

void SetWindowPixels(HWND root, std::shared_ptr<void> pixels) {
  std::shared_ptr<void> old;
  {
    std::lock_guard lock(TableLock());
    WindowPtr window = FindLocked(root);
    if (!window) return;
    // The old surface is declared outside the lock scope, so its release comes after the table is
    // unlocked.
    old.swap(window->pixels);
    window->pixels = std::move(pixels);
  }
}

namespace {
std::atomic<WindowPaintedHook> g_paintedHook{nullptr};
}  // namespace

void SetWindowPaintedHook(WindowPaintedHook hook) { g_paintedHook = hook; }

void WindowPainted(HWND root, const RECT& rect) {
  if (WindowPaintedHook hook = g_paintedHook.load()) hook(root, rect);
}

}  // namespace Platform
