// The main program's one application object.
#include "NuExplorer/Vesper/VesperApp.h"

CVesperApp theApp;
