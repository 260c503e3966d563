/*
 * Checks how version text is split into numbers and how an offered version is weighed against the
 * installed one. The parsing table needs no setup. The comparison tests write the installed
 * version into a temporary machine registry and force the network state, so the result depends on
 * neither the host's installation nor its connection.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "NuCommon/ProductFolders.h"
#include "NuCommon/ProductRegistryKey.h"
#include "NuExplorer/KelmoDrive/Update/VersionCheck.h"
#include "OrbCommon/Registry.h"
#include "OrbLog/tests/Capture.h"
#include "OrbNetwork/NetworkLibrary.h"
#include "Platform/Registry/Registry.h"
#include "testsupport/Privileged.h"
#include "testsupport/TempDir.h"

namespace {

TEST(ParsedVersion, NumbersUpToTheFirstPieceThatIsNone) {
  const struct {
    const char* text;
    // Numbers read before the first bad piece are kept, and nothing after it is: "1.x.3" gives 1
    // alone. A piece too large for int, such as 99999999999, ends the reading in the same way.
    std::vector<int> numbers;
    bool logged;
  } cases[] = {
      {"1.2.10", {1, 2, 10}, false},
      {"", {}, false},
      {" 3.+4.5beta", {3, 4, 5}, false},  // as stoi reads each piece
      {"1.x.3", {1}, true},
      {"1..2", {1}, true},
      {"2.99999999999", {2}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ProgramLogLines::Get().Clear();
    EXPECT_EQ(UpdateVersion::GetParsedVersion(c.text), c.numbers);
    EXPECT_EQ(ProgramLogLines::Get().Matching("ERROR Notice: Invalid version: " + std::string(c.text)).size(),
              c.logged ? 1u : 0u);
  }
}

class NeedUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) KD_SKIP_UNPRIVILEGED("the machine hive is writable only by root");
    Platform::SetRegistryMachineRoot(m_machine.Path());
    NuUtility::Details::ResetProductFolderCaches();
    // 1 makes the network count as present and 0 as absent; TearDown passes -1 to end the
    // override.
    NetworkLibrary::Details::SetNetworkAvailableOverride(1);
  }
  void TearDown() override {
    NetworkLibrary::Details::SetNetworkAvailableOverride(-1);
    NuUtility::Details::ResetProductFolderCaches();
    Platform::SetRegistryMachineRoot("");
  }
  void Installed(const char16_t* version) {
    // The caches go first, so the next lookup reads the version written below and not one kept
    // from an earlier case.
    NuUtility::Details::ResetProductFolderCaches();
    ASSERT_TRUE(OrbCommon::RegWriteString(HKEY_LOCAL_MACHINE, kProductRegistryKey, u"version", version));
  }
  testsupport::TempDir m_machine{"kd-version-machine"};
};

TEST_F(NeedUpdate, OnlyAnOfferedVersionNewerOverTheCommonLength) {
  const struct {
    const char16_t* installed;
    const char* offered;
    // Pieces compare as numbers over the shorter length. 1.2.3 against 1.2.10 compares 3 with 10
    // and needs the update; 2.1 against 2.1.5 ends in a tie after two pieces and does not.
    bool need;
  } cases[] = {
      {u"1.2.3", "1.2.10", true},   {u"1.2.10", "1.2.3", false}, {u"2.1", "2.1.5", false},
      {u"1.x.3", "1.0", false},     {u"1.2.3", "1.2.3", false},  {u"1.9", "2", true},
      {u"1.2.3", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offered);
    Installed(c.installed);
    EXPECT_EQ(UpdateVersion::IsNeedUpdate(c.offered), c.need);
  }
  // Without a network nothing is offered.
  Installed(u"1.0");
  NetworkLibrary::Details::SetNetworkAvailableOverride(0);
  EXPECT_FALSE(UpdateVersion::IsNeedUpdate("9.0"));
}

TEST_F(NeedUpdate, WithoutAnInstalledVersionEachCallSaysNoAndIsLogged) {
  ProgramLogLines::Get().Clear();
  EXPECT_FALSE(UpdateVersion::IsNeedUpdate("9.0"));
  EXPECT_FALSE(UpdateVersion::IsNeedUpdate("9.0"));
  // No version was written, and two calls give two lines, so the message is not limited to the
  // first call.
  EXPECT_EQ(ProgramLogLines::Get().Matching("ERROR Notice: Installed version is empty").size(), 2u);
}

}  // namespace
