// The engine's tests: a private home and runtime folder per test, the
// configuration reset, parameters files written as the kit writes them, and
// one kit that reads this process's log pipe.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <string>

#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "upgrader/UpgradeConfig.h"
#include "upgrader/engine/Log.h"
#include "upgrader/engine/PipeLogger.h"
#include "upgrader/engine/tests/UpgraderKit.h"
#include "upgrader/tests/TestRoot.h"
#include "testsupport/TempDir.h"

inline void ResetUpgradeConfig() {
  UpgradeConfig& c = UpgradeConfig::Instance();
  c.productRegKey.clear();
  c.installDirValueName.clear();
  c.versionValueName.clear();
  c.productExeName.clear();
  c.downloadinfourl.clear();
  c.downloadinfobackupurl.clear();
  c.downloadUrl.clear();
  c.version.clear();
  c.brand.clear();
  c.proxyserver.clear();
  c.proxyid.clear();
  c.proxypass.clear();
  c.isUpdater = false;
  c.operation = 0;
  c.speedLimitKBps = -1;
  c.lang = 0;
  c.registryRoot = nullptr;
  c.manifestEntropy = UpgradeConfig::kDefaultManifestEntropy;
}

// The log pipe of this process, put up and connected once: every test reads
// the lines its own code wrote.
inline UpgraderKit& ProcessLogKit() {
  static UpgraderKit* kit = [] {
    UpgradeConfig::Instance().brand = u"engine-tests";
    HANDLE& pipe = PipeLogger::Instance();
    auto* k = new UpgraderKit(u"engine-tests");
    EXPECT_TRUE(k->ConnectLog());
    PipeLogger::Connect(pipe);
    return k;
  }();
  return *kit;
}

class EngineTest : public UpgraderTestRoot {
 protected:
  void SetUp() override {
    UpgraderTestRoot::SetUp();
    ResetUpgradeConfig();
    ProcessLogKit();
    Drain();
    ResetUpgradeConfig();
  }

  // Drops the lines written so far (a marker line ends them).
  void Drain() {
    const std::string marker = "-- test " + std::to_string(++m_marker) + " --";
    LogInfo(marker);
    ProcessLogKit().WaitForLog(marker);
  }
  // The next line that holds `text`.
  std::optional<KitLogLine> WaitForLog(const std::string& text) { return ProcessLogKit().WaitForLog(text); }
  // Every line up to and with a marker written now.
  std::vector<std::string> LogsSoFar() {
    const std::string marker = "-- until " + std::to_string(++m_marker) + " --";
    LogInfo(marker);
    std::vector<std::string> lines;
    while (auto line = ProcessLogKit().NextLog()) {
      if (line->utf8 == marker) break;
      lines.push_back(line->utf8);
    }
    return lines;
  }

  // A parameters file with mode 0600, as the kit writes it.
  std::string WriteParams(const std::string& text, const std::string& name = "params.json", mode_t mode = 0600) {
    const std::string path = (m_root / name).string();
    testsupport::WriteFile(path, text);
    ::chmod(path.c_str(), mode);
    return path;
  }
  static std::u16string Windows(const std::string& native) { return Platform::FromNativePath(native); }

  int m_marker = 0;
};

