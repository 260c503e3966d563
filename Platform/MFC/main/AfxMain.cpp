// The entry point of programs built on an application object.
#include "Platform/MFC/WinApp.h"

int main(int argc, char** argv) { return AfxWinMain(argc, argv); }
