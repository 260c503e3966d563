// The resource compiler: kd_rc SCRIPT OUTPUT.cpp [DEPFILE]. Reads a resource
// script and writes the C++ source that registers its resources; the depfile
// names the files the script uses, for the build to watch.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "Platform/Dialog/ResourceScript.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: kd_rc SCRIPT OUTPUT.cpp [DEPFILE]\n";
    return 2;
  }
  const std::string script = argv[1];
  std::ifstream in(script);
  if (!in) {
    std::cerr << script << ": cannot be read\n";
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  const size_t slash = script.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : script.substr(0, slash);
  std::vector<Platform::CompiledResource> resources;
  std::string error;
  if (!Platform::CompileResourceScript(text.str(), folder, &resources, &error)) {
    std::cerr << script << ": " << error << "\n";
    return 1;
  }
  std::ofstream out(argv[2], std::ios::trunc);
  out << Platform::ResourceSource(resources);
  if (!out.flush()) {
    std::cerr << argv[2] << ": cannot be written\n";
    return 1;
  }
  if (argc == 4) {
    std::ofstream dep(argv[3], std::ios::trunc);
    dep << argv[2] << ":";
    for (const Platform::CompiledResource& r : resources)
      if (!r.file.empty()) dep << " " << r.file;
    dep << "\n";
  }
  return 0;
}
