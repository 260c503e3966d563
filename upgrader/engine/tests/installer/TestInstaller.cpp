// An installer for the upgrader's tests: writes its arguments, one a line,
// to the file $KD_TEST_INSTALLER_RECORD and exits with $KD_TEST_INSTALLER_EXIT
// (a number, or "signal" to end by SIGSEGV).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform/Shell/VersionNote.h"

KD_VERSION_NOTE("ProductVersion=" KD_TEST_FILE_VERSION "\0FileVersion=" KD_TEST_FILE_VERSION);

int main(int argc, char** argv) {
  if (const char* record = std::getenv("KD_TEST_INSTALLER_RECORD")) {
    if (FILE* file = std::fopen(record, "w")) {
      for (int i = 0; i < argc; ++i) std::fprintf(file, "%s\n", argv[i]);
      std::fclose(file);
    }
  }
  const char* code = std::getenv("KD_TEST_INSTALLER_EXIT");
  if (code && std::strcmp(code, "signal") == 0) {
    // The default action, not a handler a sanitizer may have installed that
    // reports the signal and exits instead of ending by it.
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
  }
  return code ? std::atoi(code) : 0;
}
