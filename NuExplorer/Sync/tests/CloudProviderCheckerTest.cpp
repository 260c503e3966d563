/*
 * Checks which local paths count as lying inside a folder that another cloud client has recorded
 * as its own. A check writes the folder other/ to a registry value and then asks
 * CloudProviderChecker about a path. The registry is kept below XDG_CONFIG_HOME, so that variable
 * has to point at a fresh directory before a value is written. The table drives the combined
 * query, and the second test asks two narrower queries directly.
 */
#include "NuExplorer/Sync/CloudProviderChecker.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "OrbCommon/Registry.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"

namespace {

// A tree: other/ (another client's folder, with inside/) and other-sibling/
// beside it; each case gets a private HKCU.
class CloudProviderCheckerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_tree.Path().empty());
    // Parents stand before their children, because mkdir creates one level only.
    for (const char* name : {"other", "other/inside", "other-sibling"})
      ASSERT_EQ(::mkdir(m_tree.File(name).c_str(), 0700), 0) << name;
  }
  CString Local(const std::string& name) const { return Platform::FromNativePath(m_tree.File(name)); }

  testsupport::TempDir m_tree{"kd-cloud-tree"};
};

TEST_F(CloudProviderCheckerTest, FoldersOfOtherClientsAreRecognised) {
  struct Case {
    const char16_t* key;  // null: nothing recorded
    const char16_t* value;
    const char* path;
    bool inside;
  } cases[] = {
      {u"Software\\Microsoft\\OneDrive", u"UserFolder", "other/inside", true},
      {u"Software\\Microsoft\\OneDrive", u"UserFolder", "other", true},
      {u"Software\\Microsoft\\OneDrive", u"UserFolder", "other/missing", false},
      {u"Software\\Microsoft\\OneDrive", u"UserFolder", "other-sibling", false},
      {u"Software\\Microsoft\\OneDrive", u"Hybrid Root", "other/inside", false},
      {kOldDriveClientKeys[0], u"Hybrid Root", "other/inside", true},
      {kOldDriveClientKeys[2], u"Hybrid Root", "other/inside", true},
      {kOldDriveClientKeys[1], u"UserFolder", "other/inside", false},
      {nullptr, nullptr, "other/inside", false},
  };
  for (const Case& c : cases) {
    // A new registry for each row; a value left by an earlier row would make the last row, which
    // records nothing, answer true.
    testsupport::TempDir config("kd-cloud-config");
    testsupport::ScopedEnv env("XDG_CONFIG_HOME", config.Path().c_str());
    if (c.key) ASSERT_TRUE(OrbCommon::RegWriteString(HKEY_CURRENT_USER, c.key, c.value, Local("other")));
    EXPECT_EQ(CloudProviderChecker::IsInsideOtherCloudProvider(Local(c.path)), c.inside)
        << c.path << " with " << (c.value ? CStringA(c.value).GetString() : "nothing");
  }
}

TEST_F(CloudProviderCheckerTest, TheRegistryTestsAloneAreLexical) {
  testsupport::TempDir config("kd-cloud-config");
  testsupport::ScopedEnv env("XDG_CONFIG_HOME", config.Path().c_str());
  ASSERT_TRUE(OrbCommon::RegWriteString(HKEY_CURRENT_USER, u"Software\\Microsoft\\OneDrive", u"UserFolder",
                                        Local("other")));
  // The same missing folder gets false from the combined query in the table above, so that answer
  // needs more than this test of the path.
  EXPECT_TRUE(CloudProviderChecker::IsInsideExternalDrive(Local("other/missing")));
  EXPECT_FALSE(CloudProviderChecker::IsInsideOldDriveRoot(Local("other/missing")));
}

}  // namespace
