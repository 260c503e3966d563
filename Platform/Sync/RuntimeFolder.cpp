/*
 * Finds the private folders that hold lock files and turns object names into file names for them.
 * A caller strips the scope prefix, asks for a subfolder and appends the encoded name. Processes
 * meet on an object only by deriving the same path, so a change to any of these steps separates
 * them from processes still using the old one.
 */
#include "Platform/Sync/RuntimeFolder.h"

#include <cstdlib>

#include "Platform/Env/TempFolder.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"

namespace Platform {

std::optional<std::string> GetUserRuntimeFolder() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  // An empty or relative value counts as unset.
  if (!xdg || xdg[0] != '/') return GetUserTempFolder();
  std::string folder = std::string(xdg) + "/kelmodrive";
  if (!EnsurePrivateFolder(folder)) return std::nullopt;
  return folder;
}

std::optional<std::string> GetUserRuntimeSubfolder(const std::string& name) {
  auto base = GetUserRuntimeFolder();
  if (!base) return std::nullopt;
  std::string folder = *base + "/" + name;
  if (!EnsurePrivateFolder(folder)) return std::nullopt;
  return folder;
}

std::u16string ObjectNameWithoutScope(std::u16string_view name) {
  for (std::u16string_view prefix : {std::u16string_view(u"Global\\"), std::u16string_view(u"Local\\")}) {
    // At most one prefix is dropped, and case counts.
    if (name.substr(0, prefix.size()) == prefix) return std::u16string(name.substr(prefix.size()));
  }
  return std::u16string(name);
}

std::string RuntimeObjectFileName(std::u16string_view name) {
  static const char hex[] = "0123456789ABCDEF";
  const std::string utf8 = Utf16ToUtf8(name);
  std::string out;
  for (unsigned char b : utf8) {
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '.' || b == '_' ||
        b == '-') {
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back('%');
      out.push_back(hex[b >> 4]);
      out.push_back(hex[b & 15]);
    }
  }
  // Encoding turns "a/b" into "a%2Fb", so a name cannot leave the folder; "." and ".." pass the
  // loop unescaped and are hashed instead.
  if (out.size() <= 200 && out != "." && out != "..") return out;
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char b : utf8) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  std::string hashed = "h_";
  for (int shift = 60; shift >= 0; shift -= 4) hashed.push_back(hex[(h >> shift) & 15]);
  return hashed;
}

}  // namespace Platform
