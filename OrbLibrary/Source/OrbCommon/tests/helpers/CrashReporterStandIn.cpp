// Stands in for the crash reporter: writes its arguments, one a line, to the
// file named by KD_REPORTER_OUT (complete or not at all).
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* out = std::getenv("KD_REPORTER_OUT");
  if (!out) return 1;
  const std::string temporary = std::string(out) + ".tmp";
  FILE* f = std::fopen(temporary.c_str(), "w");
  if (!f) return 1;
  for (int i = 0; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
  if (std::fclose(f) != 0) return 1;
  return std::rename(temporary.c_str(), out) == 0 ? 0 : 1;
}
