// The sync engine's rules on local paths, over any Windows-form path.
#include <cstdint>
#include <string>

#include "NuExplorer/Sync/SyncPathRules.h"
#include "Platform/Text/CodePage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const WinPath path(Platform::Utf8ToUtf16(std::string(reinterpret_cast<const char*>(data), size)));
  (void)IsExcludedFileName(path);
  (void)IsNameStartingWithTilde(path);
  (void)IsDownloadTemporaryFile(path);
  (void)IsFixedRootPath(path);
  (void)IsKnownFolder(path);
  return 0;
}
