// A stand-in for the driver utility: appends its process id and arguments as
// one line to the file named by KD_UTILITY_RECORD, then ends; or, when
// KD_UTILITY_HANG is set, puts "<record>.hung" in place and waits for a
// signal.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  const char* record = std::getenv("KD_UTILITY_RECORD");
  if (record) {
    std::ofstream out(record, std::ios::app);
    out << ::getpid();
    for (int i = 1; i < argc; ++i) out << ' ' << argv[i];
    out << '\n';
  }
  if (std::getenv("KD_UTILITY_HANG")) {
    if (record) {
      const std::string hung = std::string(record) + ".hung";
      std::ofstream(hung + ".part").close();
      std::rename((hung + ".part").c_str(), hung.c_str());
    }
    ::pause();
  }
  return 0;
}
