// KelmoDriveLauncher: the application object run with the program's
// arguments.
#include "launcher/UpdaterApp.h"

namespace {
CUpdaterApp theApp;
}
