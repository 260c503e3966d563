// The main program's compiled-in icons: each id is there at the sizes its
// users load it, shows the program's mark, and no two tray states share an
// image.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "Platform/Dialog/Resources.h"
#include "Platform/Gdi.h"
#include "Platform/Gdi/Capture.h"
#include "Platform/Win32/Error.h"
#include "Platform/Window/Backend.h"

namespace {

Platform::Pixels Load(int id, int size) {
  Platform::Pixels pixels;
  HICON icon = size ? static_cast<HICON>(LoadImageW(nullptr, MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, 0))
                    : LoadIconW(nullptr, MAKEINTRESOURCEW(id));
  EXPECT_NE(icon, nullptr) << "icon " << id;
  if (!icon) return pixels;
  EXPECT_TRUE(Platform::CaptureIcon(icon, &pixels));
  DestroyIcon(icon);
  return pixels;
}

const int kTrayIcons[] = {202, 123, 124, 193, 194, 195, 196, 197, 198, 199, 200, 201};

TEST(ExplorerResources, EveryIconLoadsAtTheSizesItsUsersAsk) {
  struct Case {
    int id;
    std::vector<int> sizes;  // 0: LoadIconW's default size
  };
  std::vector<Case> cases = {{107, {0, 16, 32}}};
  for (int id : kTrayIcons) cases.push_back({id, {0, 16, 24}});
  for (const Case& c : cases) {
    for (int size : c.sizes) {
      SCOPED_TRACE(testing::Message() << "icon " << c.id << " at " << size);
      const Platform::Pixels pixels = Load(c.id, size);
      const int expected = size ? size : GetSystemMetrics(SM_CXICON);
      ASSERT_EQ(pixels.width, expected);
      ASSERT_EQ(pixels.height, expected);
      // A round mark: clear corners, an opaque middle.
      EXPECT_EQ(pixels.AlphaAt(0, 0), 0);
      EXPECT_EQ(pixels.AlphaAt(expected / 2, expected / 3), 255);
    }
  }
}

TEST(ExplorerResources, EachTrayStateHasAnImageOfItsOwn) {
  std::set<std::vector<DWORD>> seen;
  for (int id : kTrayIcons)
    EXPECT_TRUE(seen.insert(Load(id, 24).argb).second) << "icon " << id << " repeats another tray icon";
}

TEST(ExplorerResources, AnIdTheProgramDoesNotCarryIsNotFound) {
  SetLastError(0);
  EXPECT_EQ(LoadIconW(nullptr, MAKEINTRESOURCEW(125)), nullptr);
  EXPECT_NE(GetLastError(), 0u);
}

}  // namespace
