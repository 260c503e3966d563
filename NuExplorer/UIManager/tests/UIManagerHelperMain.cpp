// The test program doubles as a main program that starts KelmoDrive_UI
// (KD_UI_HELPER=<program folder>), tells its pid and waits to be killed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "NuExplorer/UIManager/UIManager.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"

int main(int argc, char** argv) {
  if (const char* folder = std::getenv("KD_UI_HELPER")) {
    CUIManager manager(CString(Platform::FromNativePath(folder).c_str()));
    if (!manager.StartUIProcessWithRecovery(3)) return 20;
    std::printf("ui %u\n", static_cast<unsigned>(manager.UIProcessId()));
    std::fflush(stdout);
    for (;;) ::pause();  // until the test kills it
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
