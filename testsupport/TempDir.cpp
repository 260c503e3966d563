#include "testsupport/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace testsupport {

TempDir::TempDir(const std::string& prefix) {
  // $TMPDIR when it names an absolute folder one can make folders in; /tmp
  // otherwise (unset, relative, missing or read-only), so that a test's
  // folders never depend on the environment it was started in.
  std::vector<std::string> bases;
  if (const char* t = std::getenv("TMPDIR"); t && t[0] == '/') {
    std::string base = t;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    bases.push_back(base == "/" ? "" : base);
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
