// The program's entry hands its command line, without the program name, to
// wWinMain as a wide text.
#include <string>

#include "Platform/MFC/WinApp.h"
#include "upgrader/Refitter/WinMain.h"

int main(int argc, char** argv) {
  std::u16string commandLine = Platform::Mfc::JoinCommandLine(argc, argv, 1);
  return wWinMain(nullptr, nullptr, commandLine.data(), 1);
}
