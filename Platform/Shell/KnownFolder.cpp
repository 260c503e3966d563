#include "Platform/Shell/KnownFolder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "Platform/Win32/PathMap.h"

const GUID FOLDERID_Profile = {0x5E6C858F, 0x0E22, 0x4760, {0x9A, 0xFE, 0xEA, 0x33, 0x17, 0xB6, 0x71, 0x73}};
const GUID FOLDERID_Desktop = {0xB4BFCC3A, 0xDB2C, 0x424C, {0xB0, 0x29, 0x7F, 0xE9, 0x9A, 0x87, 0xC6, 0x41}};
const GUID FOLDERID_Documents = {0xFDD39AD0, 0x238F, 0x46AF, {0xAD, 0xB4, 0x6C, 0x85, 0x48, 0x03, 0x69, 0xC7}};
const GUID FOLDERID_Downloads = {0x374DE290, 0x123F, 0x4565, {0x91, 0x64, 0x39, 0xC4, 0x92, 0x5E, 0x46, 0x7B}};
const GUID FOLDERID_LocalAppData = {0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};
const GUID FOLDERID_RoamingAppData = {0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};
const GUID FOLDERID_ComputerFolder = {0x0AC0837C, 0xBBF8, 0x452A, {0x85, 0x0D, 0x79, 0xD0, 0x8E, 0x66, 0x7C, 0xA7}};

namespace {

std::string Home() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  struct passwd* entry = ::getpwuid(::getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

std::string FromEnvironment(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value == '/' ? std::string(value) : fallback;
}

// XDG_<NAME>_DIR from the environment, then from user-dirs.dirs.
std::string UserDir(const char* name, const char* defaultName) {
  const std::string home = Home();
  const std::string key = std::string("XDG_") + name + "_DIR";
  if (const char* value = std::getenv(key.c_str()); value && *value == '/') return value;
  std::ifstream in(FromEnvironment("XDG_CONFIG_HOME", home + "/.config") + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size() + 1, key + "=") != 0) continue;
    std::string value = line.substr(key.size() + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.compare(0, 5, "$HOME") == 0) value = home + value.substr(5);
    if (!value.empty() && value[0] == '/') return value;
  }
  return home + "/" + defaultName;
}

}  // namespace

LPVOID CoTaskMemAlloc(SIZE_T size) { return std::malloc(size ? size : 1); }
void CoTaskMemFree(LPVOID memory) { std::free(memory); }

HRESULT SHGetKnownFolderPath(const GUID& id, DWORD, HANDLE, PWSTR* path) {
  if (!path) return E_INVALIDARG;
  *path = nullptr;
  const std::string home = Home();
  std::string native;
  if (id == FOLDERID_Profile)
    native = home;
  else if (id == FOLDERID_Desktop)
    native = UserDir("DESKTOP", "Desktop");
  else if (id == FOLDERID_Documents)
    native = UserDir("DOCUMENTS", "Documents");
  else if (id == FOLDERID_Downloads)
    native = UserDir("DOWNLOAD", "Downloads");
  else if (id == FOLDERID_LocalAppData)
    native = FromEnvironment("XDG_DATA_HOME", home + "/.local/share");
  else if (id == FOLDERID_RoamingAppData)
    native = FromEnvironment("XDG_CONFIG_HOME", home + "/.config");
  else
    return E_INVALIDARG;
  if (native.empty() || native[0] != '/') return E_FAIL;
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  std::u16string windows = Platform::FromNativePath(native);
  if (windows.empty()) return E_FAIL;
  auto* buffer = static_cast<PWSTR>(CoTaskMemAlloc((windows.size() + 1) * sizeof(WCHAR)));
  if (!buffer) return E_OUTOFMEMORY;
  std::memcpy(buffer, windows.c_str(), (windows.size() + 1) * sizeof(WCHAR));
  *path = buffer;
  return S_OK;
}
