// The accepted-signer text against real signatures made by the test CA
// named as the makers' CA: entries taken whole and case-sensitively up to
// the first empty one, never widening the makers' names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "Platform/Registry/Registry.h"
#include "Platform/Win32/PathMap.h"
#include "testserver/harness/SigningCa.h"
#include "testsupport/Privileged.h"
#include "upgrader/engine/CodeSignInfo.h"

namespace {

// SetUp stores the test CA's certificate path under this key, as the value "MakersCA".
constexpr char16_t kPolicyKey[] = u"SOFTWARE\\Policies\\Tavvo Cloud\\Code Signing";

// Gives each test a temporary folder, a machine registry inside it and a CA of its own, so no test
// sees another's settings.
class CodeSignInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) KD_SKIP_UNPRIVILEGED("the makers' CA lives in the machine registry, which needs root");
    // Must precede the registry write below, which then lands in the temporary folder and not in
    // the regular machine registry.
    Platform::SetRegistryMachineRoot(m_dir.Path() + "/machine");
    // The value's size is in bytes and includes the terminating NUL: a path of 10 units is written
    // as (10 + 1) * 2 = 22 bytes.
    const std::u16string ca = Platform::FromNativePath(m_ca.CertFile());
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kPolicyKey, u"MakersCA", REG_SZ, ca.c_str(),
                              static_cast<DWORD>((ca.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
  }
  // Runs before the fixture's members are destroyed, so the registry root is switched while m_dir
  // still exists.
  void TearDown() override { Platform::SetRegistryMachineRoot(""); }

  std::u16string Signed(const std::string& name, const tstest::Signer& signer, const tstest::SignOptions& options = {}) {
    const std::string path = m_dir.Path() + "/" + name;
    // The unnamed stream is closed at the end of this statement, so the content is on disk before
    // Sign works on the file.
    std::ofstream(path, std::ios::binary) << "program " << name;
    tstest::SigningCa::Sign(path, signer, options);
    return Platform::FromNativePath(path);
  }

  tstest::TempDir m_dir;
  tstest::SigningCa m_ca;
};

TEST_F(CodeSignInfoTest, AcceptedSignerTexts) {
  // All four come from the same CA, so the rows on names differ only in the signer's name; `lower`
  // differs from `maker` in letter case alone.
  const tstest::Signer maker = m_ca.Issue("Tavvo Inc.");
  const tstest::Signer lower = m_ca.Issue("tavvo inc.");
  const tstest::Signer stranger = m_ca.Issue("Stranger Ltd.");
  const tstest::Signer stamper = m_ca.Issue("Tavvo Cloud Inc.");
  const std::u16string byMaker = Signed("maker", maker);
  const std::u16string byLower = Signed("lower", lower);
  const std::u16string byStranger = Signed("stranger", stranger);
  const std::u16string counterSigned = Signed("counter-signed", maker, {.counterSigner = &stamper});

  // Expected results: 0 is accepted, 2 goes with a signer whose name does not match, and 1 with
  // the incomplete counter-signature or an attempt count below 1. "Tavvo Cloud Inc.;;Tavvo Inc."
  // gives 2 for a file signed by "Tavvo Inc.", because the name stands after the empty entry; with
  // the two names swapped it gives 0.
  struct Case {
    const char* name;
    const std::u16string& file;
    std::u16string accepted;
    std::int32_t attempts;
    std::int32_t result;
  } cases[] = {
      {"first of two", byMaker, u"Tavvo Inc.;Tavvo Cloud Inc.", 3, 0},
      {"second of two", byMaker, u"Tavvo Cloud Inc.;Tavvo Inc.", 3, 0},
      {"trailing separator", byMaker, u"Tavvo Inc.;", 3, 0},
      {"leading space", byMaker, u" Tavvo Inc.", 3, 2},
      {"after an empty entry", byMaker, u"Tavvo Cloud Inc.;;Tavvo Inc.", 3, 2},
      {"before an empty entry", byMaker, u"Tavvo Inc.;;Tavvo Cloud Inc.", 3, 0},
      {"empty text: the makers' names", byMaker, u"", 3, 0},
      {"empty text, another signer", byStranger, u"", 3, 2},
      {"other letter case in the text", byMaker, u"TAVVO INC.", 3, 2},
      {"other letter case in the certificate", byLower, u"Tavvo Inc.", 3, 2},
      {"other letter case, makers' names", byLower, u"", 3, 2},
      {"a listed name that is no maker's", byStranger, u"Stranger Ltd.", 3, 2},
      {"counter-signature without its certificate", counterSigned, u"Tavvo Inc.", 3, 1},
      {"no attempts", byMaker, u"Tavvo Inc.", 0, 1},
      {"negative attempts", byMaker, u"Tavvo Inc.", -1, 1},
  };
  for (const Case& c : cases) {
    // Adds the row's name to a failure message; EXPECT_EQ lets the remaining rows run after a
    // mismatch.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nsUtility::CCodeSignInfo::VerifyFile(c.file, c.accepted, c.attempts), c.result);
  }
}

}  // namespace
