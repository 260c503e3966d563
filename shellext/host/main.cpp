// KelmoDriveShellHost: loads the file-manager extensions as a file manager
// does, to register them, show the overlays of paths and the drive's menu
// of a selection, and carry out a chosen entry.
//
//   KelmoDriveShellHost register|unregister [user] LIB
//   KelmoDriveShellHost overlay LIB PATH...
//   KelmoDriveShellHost menu LIB PATH... [--invoke LABEL]
//   KelmoDriveShellHost thumbs LIB FOLDER --out DIR
#include <cstdio>
#include <string>
#include <vector>

#include "shellext/host/Commands.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: KelmoDriveShellHost register|unregister [user] LIB\n"
               "       KelmoDriveShellHost overlay LIB PATH...\n"
               "       KelmoDriveShellHost menu LIB PATH... [--invoke LABEL]\n"
               "       KelmoDriveShellHost thumbs LIB FOLDER --out DIR\n");
  return 2;
}

bool IsWindowsPath(const std::string& path) {
  return path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
         path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

}  // namespace

// The extension libraries hold a copy of the platform layer of their own,
// whose definitions bind to this program's: under AddressSanitizer only a
// definition of another size is a fault.
extern "C" const char* __asan_default_options() { return "detect_odr_violation=1"; }

std::u16string ShellPath(const std::string& path) {
  if (IsWindowsPath(path)) return Platform::Utf8ToUtf16(path);
  return Platform::FromNativePath(path);
}

std::string Text(const std::u16string& text) { return Platform::Utf16ToUtf8(text); }

std::string HresultText(long result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
  return text;
}

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  const std::string command = args[0];
  if (command == "register" || command == "unregister") {
    const bool perUser = args.size() == 3 && args[1] == "user";
    if (args.size() != (perUser ? 3u : 2u)) return Usage();
    return RunRegistration(command == "register", perUser, args.back());
  }
  if (command == "overlay") {
    if (args.size() < 3) return Usage();
    return RunOverlays(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
  }
  if (command == "menu") {
    std::string invoke;
    std::vector<std::string> paths;
    for (size_t i = 2; i < args.size(); ++i) {
      if (args[i] == "--invoke") {
        if (i + 1 >= args.size()) return Usage();
        invoke = args[++i];
      } else {
        paths.push_back(args[i]);
      }
    }
    if (args.size() < 3 || paths.empty()) return Usage();
    return RunMenu(args[1], paths, invoke);
  }
  if (command == "thumbs") {
    if (args.size() != 5 || args[3] != "--out") return Usage();
    return RunThumbnails(args[1], args[2], args[4]);
  }
  return Usage();
}
