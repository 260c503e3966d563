// What the update service sends and what a download-only run left beside
// the package: the metadata document (the first byte's low bit 0) or the
// sealed installer manifest (1), read as the upgrader reads them.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "upgrader/engine/InstallerManifest.h"
#include "upgrader/engine/PackageFiles.h"
#include "upgrader/engine/RemoteUpdateInfo.h"
#include "upgrader/httpclient/HttpClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static HttpClient client(nullptr, nullptr);
  static const std::string native = "/tmp/kd-fuzz-update-" + std::to_string(::getpid()) + ".exe";
  if (size < 1) return 0;
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) == 0) {
    RemoteUpdateInfo info(client);
    if (info.ParseDocument(body)) {
      (void)info.GetUpdateType("1.0.0.0");
      (void)info.GetFragments();
      while (info.NextFragment()) {
      }
    }
    return 0;
  }
  const std::u16string installer = Platform::FromNativePath(native);
  std::string manifest;
  if (Platform::ToNativePath(GetManifestPath(installer), manifest) != 0) return 0;
  if (FILE* out = std::fopen(manifest.c_str(), "wb")) {
    std::fwrite(body.data(), 1, body.size(), out);
    std::fclose(out);
  }
  (void)InstallerMatchesManifest(installer);
  return 0;
}
