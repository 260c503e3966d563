#include "testsupport/TempDir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace testsupport {
namespace {

// Whether every user may pass through `folder` and each folder above it, as
// the tests that run a program under another uid need.
bool EveryUserCanEnter(const std::string& folder) {
  for (std::string path = folder; !path.empty(); path = path.substr(0, path.rfind('/'))) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !(info.st_mode & S_IXOTH)) return false;
  }
  return true;
}

}  // namespace

TempDir::TempDir(const std::string& prefix) {
  // $TMPDIR when it names an absolute folder that every user can enter (a
  // private one would shut out the tests' programs run as another user) and
  // that takes new folders; /tmp otherwise (unset, relative, missing,
  // private or read-only), so that a test's folders never depend on the
  // environment it was started in.
  std::vector<std::string> bases;
  if (const char* t = std::getenv("TMPDIR"); t && t[0] == '/') {
    std::string base = t;
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (EveryUserCanEnter(base)) bases.push_back(base);
  }
  bases.push_back("/tmp");
  for (const std::string& base : bases) {
    std::string pattern = base + "/" + prefix + "-XXXXXX";
    if (::mkdtemp(pattern.data())) {
      m_path = pattern;
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

}  // namespace testsupport
