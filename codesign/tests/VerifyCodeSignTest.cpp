#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/Registry/Registry.h"
#include "Platform/Win32/PathMap.h"
#include "codesign/SignerNames.h"
#include "codesign/VerifyCodeSign.h"
#include "testserver/harness/SigningCa.h"
#include "testsupport/Privileged.h"

namespace fs = std::filesystem;

namespace {

constexpr char16_t kPolicyKey[] = u"SOFTWARE\\Policies\\Tavvo Cloud\\Code Signing";

void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

class VerifyCodeSignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0)
      KD_SKIP_UNPRIVILEGED("naming the makers' CA in the temporary machine registry needs root (HKEY_LOCAL_MACHINE)");
    Platform::SetRegistryMachineRoot(m_dir.Path() + "/machine");
    const std::u16string ca = Platform::FromNativePath(m_ca.CertFile());
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kPolicyKey, u"MakersCA", REG_SZ, ca.c_str(),
                              static_cast<DWORD>((ca.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
  }
  void TearDown() override { Platform::SetRegistryMachineRoot(""); }

  std::string File(const std::string& name) {
    const std::string path = m_dir.Path() + "/" + name;
    WriteFile(path, "program " + name);
    return path;
  }
  static DWORD Check(const std::string& file, const std::vector<std::u16string>& names) {
    return VerifyCodeSign(Platform::FromNativePath(file), names);
  }

  tstest::TempDir m_dir;
  tstest::SigningCa m_ca;
};

TEST_F(VerifyCodeSignTest, ResultsByFile) {
  tstest::SigningCa other("Somebody Else CA");
  const tstest::Signer maker = m_ca.Issue("Tavvo Inc.");
  const tstest::Signer cloud = m_ca.Issue("Tavvo Cloud Inc.");
  const tstest::Signer stranger = m_ca.Issue("Stranger Ltd.");
  const tstest::Signer lower = m_ca.Issue("tavvo inc.");
  const tstest::Signer foreign = other.Issue("Tavvo Inc.");
  const std::vector<std::u16string> names = {u"Tavvo Inc.", u"Tavvo Cloud Inc."};

  const std::string good = File("good");
  tstest::SigningCa::Sign(good, maker);
  const std::string both = File("both");
  tstest::SigningCa::Sign(both, maker, {.second = &cloud});
  const std::string withStranger = File("with-stranger");
  tstest::SigningCa::Sign(withStranger, maker, {.second = &stranger});
  const std::string withForeign = File("with-foreign");
  tstest::SigningCa::Sign(withForeign, cloud, {.second = &foreign});
  const std::string otherCase = File("other-case");
  tstest::SigningCa::Sign(otherCase, lower);
  const std::string foreignOnly = File("foreign");
  tstest::SigningCa::Sign(foreignOnly, foreign);
  const std::string changed = File("changed");
  tstest::SigningCa::Sign(changed, maker);
  WriteFile(changed, "program chanGed");
  const std::string expired = File("expired");
  tstest::SigningCa::Sign(expired, m_ca.Issue("Tavvo Inc.", {.expired = true}));
  const std::string unsignedFile = File("unsigned");
  const std::string damaged = File("damaged");
  WriteFile(damaged + ".sig", std::string("\x30\x03\x02\x01", 4));
  const std::string folder = m_dir.Path() + "/folder";
  fs::create_directory(folder);
  fs::copy_file(good + ".sig", folder + ".sig");

  struct Case {
    const std::string& file;
    std::vector<std::u16string> names;
    DWORD result;
  } cases[] = {
      {good, names, 0},
      {both, names, 0},
      {unsignedFile, names, codesign::kNoSignature},
      {damaged, names, codesign::kSignatureUnreadable},
      {folder, names, codesign::kSignatureUnreadable},
      {foreignOnly, names, codesign::kSignatureNotTrusted},
      {changed, names, codesign::kSignatureNotTrusted},
      {expired, names, codesign::kSignatureNotTrusted},
      // The foreign signature is checked by its own index whichever comes first.
      {withForeign, names, codesign::kSignatureNotTrusted},
      {otherCase, names, codesign::kSignerNotAccepted},
      {withStranger, names, codesign::kSignerNotAccepted},
      {both, {u"Tavvo Inc."}, codesign::kSignerNotAccepted},
      {both, {u"Tavvo Cloud Inc."}, codesign::kSignerNotAccepted},
      {good, {}, codesign::kSignerNotAccepted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " with " + std::to_string(c.names.size()) + " names");
    EXPECT_EQ(Check(c.file, c.names), c.result);
  }
}

TEST_F(VerifyCodeSignTest, MakersSignerNamesComeFromThePolicyKey) {
  EXPECT_EQ(codesign::MakersSignerNames(), codesign::DefaultMakersSignerNames());
  EXPECT_EQ(codesign::DefaultMakersSignerNames().size(), 3u);
  const char16_t list[] = u"Tavvo Inc.\0Other Maker\0";
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kPolicyKey, u"MakersSigners", REG_MULTI_SZ, list, sizeof list),
            ERROR_SUCCESS);
  EXPECT_EQ(codesign::MakersSignerNames(), (std::vector<std::u16string>{u"Tavvo Inc.", u"Other Maker"}));
  const char16_t empty[] = u"\0";
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kPolicyKey, u"MakersSigners", REG_MULTI_SZ, empty, sizeof empty),
            ERROR_SUCCESS);
  EXPECT_TRUE(codesign::MakersSignerNames().empty());
  const char16_t text[] = u"Tavvo Inc.";
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kPolicyKey, u"MakersSigners", REG_SZ, text, sizeof text),
            ERROR_SUCCESS);
  EXPECT_EQ(codesign::MakersSignerNames(), codesign::DefaultMakersSignerNames());
}

}  // namespace
