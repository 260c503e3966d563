// The entry point of programs built on an application object. With a
// display named in $DISPLAY the windows are shown there; without one they
// are drawn into memory only.
#include "Platform/MFC/WinApp.h"
#include "Platform/X11/X11.h"

int main(int argc, char** argv) {
  Platform::X11::Install();
  return AfxWinMain(argc, argv);
}
