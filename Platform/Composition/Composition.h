// The composition layer a windowless browser draws into: a device makes
// visuals and binds a target to a window, a target shows one root visual,
// and visuals form a tree. The layer here is headless: it keeps the tree,
// the offsets and the number of commits for whoever reads them back.
// Used on one thread.
#pragma once

#include <memory>
#include <vector>

#include "Platform/Win32/Types.h"

namespace Platform::Composition {

// The window already has a target.
constexpr HRESULT kWindowAlreadyComposed = static_cast<HRESULT>(0x88980801L);

class Visual {
 public:
  // Above or below the reference, or above or below all children when the
  // reference is null. E_INVALIDARG for a visual that has a parent.
  HRESULT AddVisual(const std::shared_ptr<Visual>& visual, bool insertAbove, const std::shared_ptr<Visual>& reference);
  HRESULT RemoveAllVisuals();
  HRESULT SetOffsetX(float x);
  HRESULT SetOffsetY(float y);

  // Bottom first.
  std::vector<std::shared_ptr<Visual>> Children() const;
  bool HasParent() const { return m_hasParent; }
  float OffsetX() const { return m_offsetX; }
  float OffsetY() const { return m_offsetY; }

 private:
  std::vector<std::shared_ptr<Visual>> m_children;
  bool m_hasParent = false;
  float m_offsetX = 0;
  float m_offsetY = 0;
};

class Device;

class Target {
 public:
  Target(std::weak_ptr<Device> device, HWND window) : m_device(std::move(device)), m_window(window) {}
  ~Target();
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
  // Null takes the root away.
  HRESULT SetRoot(const std::shared_ptr<Visual>& root);
  std::shared_ptr<Visual> Root() const { return m_root; }
  HWND Window() const { return m_window; }

 private:
  std::weak_ptr<Device> m_device;
  HWND m_window;
  std::shared_ptr<Visual> m_root;
};

class Device : public std::enable_shared_from_this<Device> {
 public:
  // One target per window while it lives; E_INVALIDARG for no window.
  HRESULT CreateTargetForHwnd(HWND window, bool topmost, std::shared_ptr<Target>& target);
  HRESULT CreateVisual(std::shared_ptr<Visual>& visual);
  HRESULT Commit();

  // The live target of the window; null for none.
  std::shared_ptr<Target> TargetOf(HWND window) const;
  int CommitCount() const { return m_commits; }

 private:
  std::vector<std::weak_ptr<Target>> m_targets;
  int m_commits = 0;
};

// A device without a rendering device.
HRESULT DCompositionCreateDevice2(std::shared_ptr<Device>& device);

}  // namespace Platform::Composition
