/*
 * Chooses the back end that the window layer talks to and answers the system metrics from it.
 * Until a back end is installed, calls reach a headless one that records drags and the cursor and
 * reports a screen size and DPI that tests can set. The metrics and the system DPI go through
 * GetWindowBackend, so they follow a change of back end at once.
 */
#include "Platform/Window/Backend.h"

#include <atomic>
#include <mutex>

#include "Platform/Shell/Display.h"
#include "Platform/Window/Headless.h"
#include "Platform/Window/WindowTable.h"

namespace Platform {

namespace {

// The single values are atomic so they can be read and set without a lock; the list of drags needs
// the mutex. Width and height are separate, so a reader may see one changed before the other.
class HeadlessBackend final : public WindowBackend {
 public:
  void WindowChanged(HWND, const RECT&, bool) override {}
  void WindowDestroyed(HWND) override {}
  void WindowInvalidated(HWND) override {}
  void BeginDrag(HWND window, int hitTest) override {
    std::lock_guard lock(mutex);
    drags.push_back({window, hitTest});
  }
  void SetCursorShape(HCURSOR cursor) override { this->cursor = cursor; }
  SIZE ScreenSize() override { return {width.load(), height.load()}; }
  UINT Dpi() override { return dpi.load(); }

  std::mutex mutex;
  std::vector<Headless::Drag> drags;
  std::atomic<HCURSOR> cursor{nullptr};
  std::atomic<LONG> width{1920};
  std::atomic<LONG> height{1080};
  std::atomic<UINT> dpi{96};
};

// Created on first use and never deleted, so it can still be reached while static objects are
// being destroyed at exit.
HeadlessBackend& TheHeadless() {
  static HeadlessBackend* backend = new HeadlessBackend;
  return *backend;
}

std::atomic<WindowBackend*> g_backend{nullptr};

std::optional<UINT> HeadlessDpi() { return TheHeadless().Dpi(); }

}  // namespace

void SetWindowBackend(WindowBackend* backend) { g_backend = backend; }

void WindowIcons(HWND handle, HICON* big, HICON* small) {
  *big = *small = nullptr;
  // Held until the return, so the window's and its class's icons are read under one lock. An
  // unknown handle leaves both results null.
  std::lock_guard lock(WindowDetail::TableLock());
  WindowDetail::WindowPtr window = WindowDetail::FindLocked(handle);
  if (!window) return;
  *big = window->iconBig ? window->iconBig : window->cls->info.hIcon;
  *small = window->iconSmall ? window->iconSmall : window->cls->info.hIconSm;
  if (!*small) *small = *big;
}

WindowBackend& GetWindowBackend() {
  // Loaded once, so the null test and the use see the same pointer even if another thread changes
  // the back end in between.
  WindowBackend* backend = g_backend.load();
  return backend ? *backend : TheHeadless();
}

namespace Headless {

void SetScreen(int width, int height) {
  TheHeadless().width = width;
  TheHeadless().height = height;
}

void SetDpi(UINT dpi) {
  TheHeadless().dpi = dpi;
  // GetDpiForSystem asks the display source before the back end, so the value has to be offered
  // there as well.
  SetSystemDpiSource(&HeadlessDpi);
}

std::vector<Drag> TakeDrags() {
  std::lock_guard lock(TheHeadless().mutex);
  std::vector<Drag> drags;
  // Swapped out under the lock, so each recorded drag is handed out once and the next call starts
  // empty.
  drags.swap(TheHeadless().drags);
  return drags;
}

HCURSOR LastCursor() { return TheHeadless().cursor.load(); }

}  // namespace Headless

}  // namespace Platform

int GetSystemMetrics(int index) { return GetSystemMetricsForDpi(index, Platform::GetWindowBackend().Dpi()); }

int GetSystemMetricsForDpi(int index, UINT dpi) {
  // Multiplies in long long before dividing, and the division drops the fraction: 17 at 120 DPI is
  // 21.25 and gives 21.
  auto scaled = [&](int value) { return static_cast<int>(value * static_cast<long long>(dpi) / 96); };
  switch (index) {
    // Screen sizes are already in pixels and are not scaled.
    case SM_CXSCREEN: return Platform::GetWindowBackend().ScreenSize().cx;
    case SM_CYSCREEN: return Platform::GetWindowBackend().ScreenSize().cy;
    case SM_CXVSCROLL: return scaled(17);
    case SM_CYCAPTION: return scaled(23);
    case SM_CXFRAME:
    case SM_CYFRAME: return scaled(4);
    case SM_CXICON:
    case SM_CYICON: return scaled(32);
    case SM_CXSMICON:
    case SM_CYSMICON: return scaled(16);
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK: return 4;
    case SM_CXMENUCHECK:
    case SM_CYMENUCHECK: return scaled(15);
    case SM_CXPADDEDBORDER: return scaled(4);
    default: return 0;
  }
}

UINT GetDpiForSystem() {
  if (const std::optional<UINT> dpi = Platform::GetSystemDpi()) return *dpi;
  return Platform::GetWindowBackend().Dpi();
}

UINT GetDoubleClickTime() { return 500; }
