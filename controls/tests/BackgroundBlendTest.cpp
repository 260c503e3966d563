// A palette colour mixed over the window background.
#include <gtest/gtest.h>

#include "controls/BackgroundBlend.h"
#include "controls/OrbTheme.h"

namespace {

// Alpha 255 must give the colour itself and alpha 0 palette entry 2, the background, in both
// themes. The flag sits in shared theme state, hence the reset to light afterwards.
TEST(BackgroundBlend, FullAlphaIsTheColourNoneTheBackground) {
  for (std::int32_t light : {1, 0}) {
    SCOPED_TRACE(light ? "light" : "dark");
    GetThemeInfo().m_bLightTheme = light;
    EXPECT_EQ(BlendWithBackground(9, 255), GetThemeInfo().GetColor(9));
    EXPECT_EQ(BlendWithBackground(9, 0), GetThemeInfo().GetColor(2));
    EXPECT_EQ(BlendWithBackground(6, 123), BlendThemeColor(6, 123, 2));
  }
  GetThemeInfo().m_bLightTheme = 1;
}

}  // namespace
