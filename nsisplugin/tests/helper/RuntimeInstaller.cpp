// A stand-in for a runtime installer: appends its arguments, one line a run,
// to $KD_RUNTIME_RECORD, then exits with $KD_RUNTIME_EXIT (0 without it).
// With $KD_RUNTIME_HANG_QUIET a run with "/quiet" waits until it is killed.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

int main(int argc, char** argv) {
  bool quiet = false;
  if (const char* record = std::getenv("KD_RUNTIME_RECORD")) {
    std::ofstream out(record, std::ios::app);
    for (int i = 1; i < argc; ++i) {
      out << (i > 1 ? "|" : "") << argv[i];
      quiet = quiet || std::strcmp(argv[i], "/quiet") == 0;
    }
    out << "\n";
  }
  if (quiet && std::getenv("KD_RUNTIME_HANG_QUIET")) {
    for (;;) ::pause();
  }
  const char* code = std::getenv("KD_RUNTIME_EXIT");
  return code ? std::atoi(code) : 0;
}
