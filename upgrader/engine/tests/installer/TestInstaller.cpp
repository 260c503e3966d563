// An installer for the upgrader's tests: writes its arguments, one a line,
// to the file $KD_TEST_INSTALLER_RECORD and exits with $KD_TEST_INSTALLER_EXIT
// (a number, "signal" to end by SIGSEGV, or "ignore-term" to ignore SIGTERM
// and wait, once the record is written, until it is killed). With
// $KD_TEST_INSTALLER_COPY it first copies the file its first argument names
// (Windows form) there, and that file's mode, in octal, to the same name
// with ".mode".
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "Platform/Shell/VersionNote.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"

KD_VERSION_NOTE("ProductVersion=" KD_TEST_FILE_VERSION "\0FileVersion=" KD_TEST_FILE_VERSION);

namespace {

void CopyFirstArgument(const char* argument, const std::string& copy) {
  std::string native;
  if (Platform::ToNativePath(Platform::Utf8ToUtf16(argument), native) != 0) return;
  std::ifstream in(native, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::ofstream(copy, std::ios::binary) << bytes.str();
  struct stat st{};
  if (::stat(native.c_str(), &st) == 0) std::ofstream(copy + ".mode") << std::oct << (st.st_mode & 07777);
}

}  // namespace

int main(int argc, char** argv) {
  const char* code = std::getenv("KD_TEST_INSTALLER_EXIT");
  const bool ignoreTerm = code && std::strcmp(code, "ignore-term") == 0;
  if (ignoreTerm) std::signal(SIGTERM, SIG_IGN);
  if (const char* copy = std::getenv("KD_TEST_INSTALLER_COPY"); copy && argc > 1) CopyFirstArgument(argv[1], copy);
  if (const char* record = std::getenv("KD_TEST_INSTALLER_RECORD")) {
    // Written whole under another name first: a watcher sees it complete.
    const std::string partial = std::string(record) + ".partial";
    if (FILE* file = std::fopen(partial.c_str(), "w")) {
      for (int i = 0; i < argc; ++i) std::fprintf(file, "%s\n", argv[i]);
      std::fclose(file);
      std::rename(partial.c_str(), record);
    }
  }
  if (ignoreTerm) {
    for (;;) ::pause();
  }
  if (code && std::strcmp(code, "signal") == 0) {
    // The default action, not a handler a sanitizer may have installed that
    // reports the signal and exits instead of ending by it.
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
  }
  return code ? std::atoi(code) : 0;
}
