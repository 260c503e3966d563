// The entry point of programs built on an application object. With a
// display named in $DISPLAY the windows are shown there; without one they
// are drawn into memory only, and the file and folder pickers show the
// layer's own window there.
#include "Platform/Controls/Picker.h"
#include "Platform/MFC/WinApp.h"
#include "Platform/X11/X11.h"

int main(int argc, char** argv) {
  if (Platform::X11::Install()) Platform::UsePickerWindow(true);
  return AfxWinMain(argc, argv);
}
