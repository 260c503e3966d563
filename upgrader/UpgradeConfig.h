// The upgrader's process-wide configuration: filled once by the entry before
// the update starts, read afterwards by every part of the upgrader without a
// lock.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/Registry/Registry.h"

class UpgradeConfig {
 public:
  static UpgradeConfig& Instance();

  // Where the installed product keeps its install folder and version: value
  // names under the sub key productRegKey of registryRoot.
  std::u16string productRegKey;
  std::u16string installDirValueName;  // a value name that contains backslashes
  std::u16string versionValueName;
  std::u16string productExeName;

  std::string downloadinfourl;        // UTF-8
  std::string downloadinfobackupurl;  // UTF-8, the backup sources as JSON text
  std::string downloadUrl;            // UTF-8
  std::u16string version;
  std::u16string brand;
  std::u16string proxyserver;
  std::u16string proxyid;
  std::u16string proxypass;
  bool isUpdater = false;
  std::int32_t operation = 0;  // 0 full, 1 download only, 2 install only
  std::int32_t speedLimitKBps = -1;
  std::int32_t lang = 0;
  HKEY registryRoot = nullptr;
  // Entropy sealed into every installer manifest; whatever later reads a
  // manifest must use the same text.
  std::string manifestEntropy = kDefaultManifestEntropy;
  static constexpr const char* kDefaultManifestEntropy = "kelmodrive-installer-manifest-2";
  // The machine setting HKEY_LOCAL_MACHINE "SOFTWARE\Policies\Tavvo Cloud\Upgrader",
  // value "InstallerManifestEntropy" (REG_SZ); the built-in text when it is
  // missing, empty or of another type.
  static std::string LoadManifestEntropy();

 private:
  UpgradeConfig() = default;
};
