/*
 * Checks which registry values replace the built-in manifest entropy text. Each case overwrites
 * the same machine-wide value and loads the text again, so the rows need no cleanup between them.
 * A second test writes the same key and name in the user's hive, which must have no effect.
 */
#include <gtest/gtest.h>

#include <string>

#include "TestRoot.h"
#include "testsupport/Privileged.h"
#include "upgrader/UpgradeConfig.h"

namespace {

class ManifestEntropyTest : public UpgraderTestRoot {};

constexpr const char16_t* kKey = u"SOFTWARE\\Policies\\Tavvo Cloud\\Upgrader";

TEST_F(ManifestEntropyTest, ComesFromTheMachineSettingOrTheBuiltInText) {
  if (geteuid() != 0) KD_SKIP_UNPRIVILEGED("the machine hive is written only by root");
  const std::string builtIn = UpgradeConfig::kDefaultManifestEntropy;
  EXPECT_EQ(UpgradeConfig::LoadManifestEntropy(), builtIn);  // no key at all

  struct Case {
    DWORD type;
    std::u16string data;
    std::string expected;
  };
  const DWORD number = 7;
  // A non-empty REG_SZ is used, converted to UTF-8, even without a final 0. An empty string or
  // another type falls back to the built-in text.
  const Case cases[] = {
      {REG_SZ, std::u16string(u"machine-entropy-\u00e9\0", 17), "machine-entropy-\xc3\xa9"},
      {REG_SZ, std::u16string(u"no-terminator", 13), "no-terminator"},
      {REG_SZ, std::u16string(u"\0", 1), builtIn},
      {REG_MULTI_SZ, std::u16string(u"a\0b\0\0", 5), builtIn},
      {REG_DWORD, std::u16string(reinterpret_cast<const char16_t*>(&number), 2), builtIn},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey, u"InstallerManifestEntropy", c.type, c.data.data(),
                              static_cast<DWORD>(c.data.size() * sizeof(char16_t))),
              ERROR_SUCCESS);
    EXPECT_EQ(UpgradeConfig::LoadManifestEntropy(), c.expected) << c.type;
  }
}

TEST_F(ManifestEntropyTest, TheUsersHiveDoesNotChangeIt) {
  // Needs no root, as only the user's hive is written. The 24 bytes are the 12 characters without
  // a terminator, a form the machine setting accepts.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kKey, u"InstallerManifestEntropy", REG_SZ, u"user-entropy", 24),
            ERROR_SUCCESS);
  EXPECT_EQ(UpgradeConfig::LoadManifestEntropy(), UpgradeConfig::kDefaultManifestEntropy);
}

}  // namespace
