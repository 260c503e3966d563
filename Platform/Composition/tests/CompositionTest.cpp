// The headless composition tree: targets per window, visual order and
// parents.
#include <gtest/gtest.h>

#include "Platform/Composition/Composition.h"
#include "Platform/Window/Window.h"

namespace Platform::Composition {
namespace {

TEST(Composition, OneTargetPerWindowAndVisualsWithOneParent) {
  std::shared_ptr<Device> device;
  ASSERT_EQ(DCompositionCreateDevice2(device), S_OK);
  HWND window = CreateWindowExW(0, u"STATIC", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  std::shared_ptr<Target> target, again;
  EXPECT_EQ(device->CreateTargetForHwnd(nullptr, true, again), E_INVALIDARG);
  ASSERT_EQ(device->CreateTargetForHwnd(window, true, target), S_OK);
  // The refusal leaves again empty, so target stays the only owner, which the release further down
  // relies on.
  EXPECT_EQ(device->CreateTargetForHwnd(window, true, again), kWindowAlreadyComposed);
  EXPECT_EQ(device->TargetOf(window), target);

  std::shared_ptr<Visual> root, a, b, c;
  for (auto* v : {&root, &a, &b, &c}) ASSERT_EQ(device->CreateVisual(*v), S_OK);
  ASSERT_EQ(target->SetRoot(root), S_OK);
  EXPECT_EQ(root->AddVisual(a, true, nullptr), S_OK);
  EXPECT_EQ(root->AddVisual(b, false, nullptr), S_OK);  // below all
  EXPECT_EQ(root->AddVisual(c, true, b), S_OK);         // just above b
  // The list grows from [a] to [b, a] to [b, c, a], bottom first.
  EXPECT_EQ(root->Children(), (std::vector<std::shared_ptr<Visual>>{b, c, a}));
  EXPECT_EQ(root->AddVisual(a, true, nullptr), E_INVALIDARG);  // has a parent
  // A visual that sits under another cannot be a root as well.
  EXPECT_EQ(target->SetRoot(a), E_INVALIDARG);
  root->RemoveAllVisuals();
  EXPECT_FALSE(a->HasParent());
  // Works only because RemoveAllVisuals cleared the parent flag; the same call was refused above.
  EXPECT_EQ(root->AddVisual(a, true, nullptr), S_OK);

  // The device holds just a weak pointer, so this reset destroys the target and TargetOf no longer
  // finds one for the window.
  target.reset();  // a released target frees its window
  EXPECT_EQ(device->CreateTargetForHwnd(window, true, again), S_OK);
  DestroyWindow(window);
}

}  // namespace
}  // namespace Platform::Composition
