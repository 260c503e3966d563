// KelmoDriveUtils "--cbfs-install[:path]" | "--cbfs-uninstall[:path]".
#include "Platform/MFC/WinApp.h"
#include "driverutils/DriverUtility.h"

// Joins the arguments into one command line and returns the utility's result.
int main(int argc, char** argv) { return RunDriverUtility(Platform::Mfc::JoinCommandLine(argc, argv, 1)); }
