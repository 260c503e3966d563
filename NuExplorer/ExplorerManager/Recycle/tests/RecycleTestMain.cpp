// The test program doubles as a trash view of another program: with
// KD_RECYCLE_HELPER=view:<slot>:<count> it serves "Recycle_<slot>",
// prints "ready", and "frame <command>" for each message it receives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "NuExplorer/ExplorerManager/Recycle/tests/ScriptedTrashView.h"

namespace {

int ServeView(int slot, int count) {
  recycle_test::ScriptedTrashView view(slot, count, true);
  if (!view.Started()) return 50;
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) ::pause();  // until the test stops it
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* spec = std::getenv("KD_RECYCLE_HELPER")) {
    const std::string text(spec);
    const std::size_t a = text.find(':'), b = text.find(':', a + 1);
    if (text.substr(0, a) == "view") return ServeView(std::stoi(text.substr(a + 1, b - a - 1)), std::stoi(text.substr(b + 1)));
    return 40;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
