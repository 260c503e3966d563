/*
 * Keeps a composition tree in memory and draws nothing. A device makes visuals and targets;
 * callers link visuals under one another and hang one on a target as its root. Visuals own their
 * children, while the device holds its targets weakly, so a window is free again once the last
 * owner lets its target go.
 */
#include "Platform/Composition/Composition.h"

#include <algorithm>

#include "Platform/Window/Window.h"

namespace Platform::Composition {

HRESULT Visual::AddVisual(const std::shared_ptr<Visual>& visual, bool insertAbove,
                          const std::shared_ptr<Visual>& reference) {
  if (!visual || visual.get() == this || visual->m_hasParent) return E_INVALIDARG;
  // With children [b, a], adding c above b inserts at index 1 and gives [b, c, a]; without a
  // reference, above means the end and below the front.
  auto at = m_children.end();
  if (reference) {
    at = std::find(m_children.begin(), m_children.end(), reference);
    if (at == m_children.end()) return E_INVALIDARG;
    if (insertAbove) ++at;
  } else if (!insertAbove) {
    at = m_children.begin();
  }
  m_children.insert(at, visual);
  visual->m_hasParent = true;
  return S_OK;
}

HRESULT Visual::RemoveAllVisuals() {
  // The flag is a visual's only record of its parent, so it has to be cleared before the list is
  // dropped, or the child could never be added again.
  for (auto& child : m_children) child->m_hasParent = false;
  m_children.clear();
  return S_OK;
}

HRESULT Visual::SetOffsetX(float x) {
  m_offsetX = x;
  return S_OK;
}

HRESULT Visual::SetOffsetY(float y) {
  m_offsetY = y;
  return S_OK;
}

std::vector<std::shared_ptr<Visual>> Visual::Children() const { return m_children; }

Target::~Target() = default;

HRESULT Target::SetRoot(const std::shared_ptr<Visual>& root) {
  if (root && root->HasParent()) return E_INVALIDARG;
  m_root = root;
  return S_OK;
}

HRESULT Device::CreateTargetForHwnd(HWND window, bool, std::shared_ptr<Target>& target) {
  if (window == nullptr || !IsWindow(window)) return E_INVALIDARG;
  std::erase_if(m_targets, [](const std::weak_ptr<Target>& t) { return t.expired(); });
  if (TargetOf(window)) return kWindowAlreadyComposed;
  // weak_from_this needs a device held by a shared_ptr, as DCompositionCreateDevice2 makes it.
  target = std::make_shared<Target>(weak_from_this(), window);
  m_targets.push_back(target);
  return S_OK;
}

HRESULT Device::CreateVisual(std::shared_ptr<Visual>& visual) {
  visual = std::make_shared<Visual>();
  return S_OK;
}

HRESULT Device::Commit() {
  ++m_commits;
  return S_OK;
}

std::shared_ptr<Target> Device::TargetOf(HWND window) const {
  for (const auto& weak : m_targets)
    if (auto target = weak.lock(); target && target->Window() == window) return target;
  return nullptr;
}

HRESULT DCompositionCreateDevice2(std::shared_ptr<Device>& device) {
  device = std::make_shared<Device>();
  return S_OK;
}

}  // namespace Platform::Composition
