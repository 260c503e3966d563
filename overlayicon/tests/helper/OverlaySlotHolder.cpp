// A process that shows overlays: it takes a slot of the overlay pipes,
// says which, and keeps it until its standard input is closed.
#include <cstdio>
#include <string>

#include "Platform/Text/CodePage.h"
#include "overlayicon/OverlayIconData.h"

int main() {
  COverlayIconData data;
  std::printf("slot '%s'\n", Platform::Utf16ToUtf8(data.SessionName().View()).c_str());
  std::fflush(stdout);
  for (int c = std::getchar(); c != EOF; c = std::getchar()) {
  }
  return 0;
}
