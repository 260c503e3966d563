// A private product environment for one test: temporary XDG data and config
// folders (the local application data and HKCU), a temporary machine
// registry root, and Application.ini written on request.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "NuCommon/ApplicationIni.h"
#include "NuCommon/KelmoDriveServerMode.h"
#include "NuCommon/LegacyLogMode.h"
#include "NuCommon/ProductFolders.h"
#include "OrbCommon/Profile.h"
#include "OrbCommon/SystemFolders.h"
#include "Platform/Registry/Registry.h"
#include "testsupport/TempDir.h"

class ProductEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = std::make_unique<testsupport::TempDir>("kd-product");
    ASSERT_FALSE(m_dir->Path().empty());
    m_root = m_dir->Path();
    for (const char* sub : {"data", "config", "machine"}) std::filesystem::create_directory(m_root / sub);
    ::setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
    Platform::SetRegistryMachineRoot((m_root / "machine").string());
    ResetProcessState();
  }
  void TearDown() override {
    Platform::SetRegistryMachineRoot("");
    ResetProcessState();
    m_dir.reset();
  }

  // What the product reads once per process from these folders.
  static void ResetProcessState() {
    OrbCommon::Details::ResetSpecialFolderCaches();
    NuUtility::Details::ResetServerMode();
    NuUtility::Details::ResetLegacyLogMode();
    NuUtility::Details::ResetProductFolderCaches();
  }
  static void WriteIni(const char16_t* section, const char16_t* key, const char16_t* value) {
    ASSERT_TRUE(OrbCommon::WriteIniString(NuUtility::GetApplicationIniPath(), section, key, value));
  }
  // The product folder on disk.
  std::filesystem::path ProductFolder() const { return m_root / "data" / "Tavvo Kelmo Drive"; }

  std::unique_ptr<testsupport::TempDir> m_dir;
  std::filesystem::path m_root;
};
