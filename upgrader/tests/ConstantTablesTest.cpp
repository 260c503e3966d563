/*
 * Checks where the list of trusted host suffixes comes from, who can change it, and the order of
 * the language codes. The fixture writes one value under a machine-wide policy key, and the tests
 * then load the list again to see the effect. Writing that hive needs root, so both registry tests
 * skip themselves for other users. The language test needs neither registry nor fixture.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestRoot.h"
#include "testsupport/Privileged.h"
#include "upgrader/ConstantTables.h"

namespace {

using Suffixes = std::vector<std::string>;

class ConstantTablesTest : public UpgraderTestRoot {
 protected:
  static constexpr const char16_t* kKey = u"SOFTWARE\\Policies\\Tavvo Cloud\\Upgrader";

  // The registry takes a size in bytes, and exactly the given units are stored. Callers must
  // therefore include the terminating zeros in `data` and in its explicit length.
  void SetPolicy(DWORD type, const std::u16string& data) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey, u"TrustedHostSuffixes", type, data.data(),
                              static_cast<DWORD>(data.size() * sizeof(char16_t))),
              ERROR_SUCCESS);
  }
};

TEST_F(ConstantTablesTest, TrustedSuffixesComeFromTheMachineSettingOrTheBuiltInList) {
  if (geteuid() != 0) KD_SKIP_UNPRIVILEGED("the machine hive is written only by root");
  // Loaded before any policy is written, so this is the built-in list that the last check compares
  // with.
  const Suffixes builtIn = LoadTrustedHostSuffixes();
  EXPECT_EQ(builtIn.size(), 4u);
  for (const std::string& s : builtIn) EXPECT_TRUE(!s.empty() && s[0] != '.') << s;

  // 14 characters and a 0, 15 characters and a 0, then the 0 that ends the list: 32 units. The
  // explicit length is needed because the text contains zeros.
  SetPolicy(REG_MULTI_SZ, std::u16string(u"127.0.0.1:8443\0kelmo.localhost\0\0", 32));
  EXPECT_EQ(LoadTrustedHostSuffixes(), (Suffixes{"127.0.0.1:8443", "kelmo.localhost"}));
  SetPolicy(REG_SZ, std::u16string(u"one.localhost\0", 14));
  EXPECT_EQ(LoadTrustedHostSuffixes(), (Suffixes{"one.localhost"}));
  SetPolicy(REG_MULTI_SZ, std::u16string(u"\0", 1));
  EXPECT_EQ(LoadTrustedHostSuffixes(), Suffixes{});  // an administrator may trust no host
  // A value of the wrong type counts as no setting and brings back the built-in list, unlike the
  // empty multi-string above, which gives an empty list.
  const DWORD number = 1;
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey, u"TrustedHostSuffixes", REG_DWORD, &number, 4), ERROR_SUCCESS);
  EXPECT_EQ(LoadTrustedHostSuffixes(), builtIn);
}

TEST_F(ConstantTablesTest, ADifferentUserCannotChangeTheTrustedSuffixes) {
  if (geteuid() != 0) KD_SKIP_UNPRIVILEGED("needs root to start a child as another user");
  SetPolicy(REG_MULTI_SZ, std::u16string(u"127.0.0.1:8443\0\0", 16));
  // The child runs as another user and must pass through this folder to reach the registry data.
  // Execute permission lets it through without letting it list or write the folder.
  std::filesystem::permissions(m_root, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                           std::filesystem::perms::others_exec);
  // The child's result tells the failures apart: 1 means the write was not denied, 2 means it was
  // denied but the loaded list differs from the policy.
  const int result = RunAsNobody([] {
    if (RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey, u"TrustedHostSuffixes", REG_SZ, u"evil.example", 26) !=
        ERROR_ACCESS_DENIED) {
      return 1;
    }
    return LoadTrustedHostSuffixes() == Suffixes{"127.0.0.1:8443"} ? 0 : 2;
  });
  EXPECT_EQ(result, 0);
}

TEST(DeviceLanguageCodes, AreInTheirFixedOrder) {
  EXPECT_EQ(DeviceLanguageCodes.size(), 5u);
  // The codes are checked by index, so inserting or reordering an entry fails here even if all the
  // codes are still present.
  EXPECT_STREQ(DeviceLanguageCodes[0], "en_US");
  EXPECT_STREQ(DeviceLanguageCodes[1], "ko_KR");
  EXPECT_STREQ(DeviceLanguageCodes[2], "zh_CN");
  EXPECT_STREQ(DeviceLanguageCodes[3], "zh_TW");
  EXPECT_STREQ(DeviceLanguageCodes[4], "ja_JP");
  EXPECT_STREQ(kDefaultCookieFileName, "cookie.txt");
}

}  // namespace
