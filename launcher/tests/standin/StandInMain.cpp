// The tests' stand-in for the main program: writes its arguments, user,
// groups and a few environment variables to the file $KD_STANDIN_RECORD
// (made complete at once, by a rename), then ends.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const char* record = std::getenv("KD_STANDIN_RECORD");
  if (!record) return 2;
  std::string text;
  for (int i = 1; i < argc; ++i) text += std::string("arg=") + argv[i] + "\n";
  text += "uid=" + std::to_string(::getuid()) + " euid=" + std::to_string(::geteuid()) + "\n";
  text += "gid=" + std::to_string(::getgid()) + "\n";
  const int count = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(static_cast<std::size_t>(count > 0 ? count : 0));
  if (count > 0) ::getgroups(count, groups.data());
  text += "groups=";
  for (gid_t g : groups) text += std::to_string(g) + " ";
  text += "\n";
  for (const char* name : {"HOME", "USER", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "TMPDIR"}) {
    const char* value = std::getenv(name);
    text += std::string(name) + "=" + (value ? value : "(unset)") + "\n";
  }
  const std::string temporary = std::string(record) + ".part";
  {
    std::ofstream out(temporary, std::ios::binary);
    out << text;
    if (!out) return 3;
  }
  return std::rename(temporary.c_str(), record) == 0 ? 0 : 4;
}
