/*
 * Checks how the install folder is read from a string value in the user's registry hive into a
 * caller's buffer. SetUp points the shared configuration at a test key, SetValue stores raw bytes
 * there, and Read returns both the reported length and the text left in the buffer. Malformed,
 * mistyped or oversized values must give length 0 and an empty text.
 */
#include <gtest/gtest.h>

#include <string>

#include "TestRoot.h"
#include "upgrader/SystemUtil.h"
#include "upgrader/UpgradeConfig.h"

namespace {

class InstallDirTest : public UpgraderTestRoot {
 protected:
  void SetUp() override {
    UpgraderTestRoot::SetUp();
    UpgradeConfig::Instance().productRegKey = u"Unimo";
    // The backslashes belong to the value's name; it is one value directly under the key, not a
    // path of subkeys.
    UpgradeConfig::Instance().installDirValueName = u"SOFTWARE\\KelmoMobile\\TavvoKelmo";
  }

  // `size` is in bytes and is passed on unchecked, which lets the tests store strings without a
  // terminator or with half a unit.
  void SetValue(DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, u"Unimo", u"SOFTWARE\\KelmoMobile\\TavvoKelmo", type, data, size),
              ERROR_SUCCESS);
  }

  // The answer and the buffer's text.
  std::pair<DWORD, std::u16string> Read(DWORD capacity = 260) {
    // The filler makes an untouched buffer visible: an empty text is read back only if a 0 was
    // written to the first unit, on failure too.
    std::u16string buffer(capacity, u'#');
    const DWORD length = GetInstallDirFromRegistry(buffer.data(), capacity);
    return {length, std::u16string(buffer.c_str())};
  }
};

TEST_F(InstallDirTest, ReadsTheStringValueWhoseNameHoldsBackslashes) {
  EXPECT_EQ(Read(), std::make_pair(DWORD{0}, std::u16string()));  // no key
  const char16_t folder[] = u"C:\\Program Files\\Tavvo";
  SetValue(REG_SZ, folder, sizeof folder);
  EXPECT_EQ(Read(), std::make_pair(DWORD{22}, std::u16string(folder)));
  SetValue(REG_EXPAND_SZ, u"%HOME%\\x", 18);
  EXPECT_EQ(Read(), std::make_pair(DWORD{8}, std::u16string(u"%HOME%\\x")));  // not expanded
  SetValue(REG_SZ, u"", 2);
  EXPECT_EQ(Read().first, 0u);
}

TEST_F(InstallDirTest, AnythingButAWellFormedStringGivesNothing) {
  const DWORD number = 42;
  SetValue(REG_DWORD, &number, sizeof number);
  EXPECT_EQ(Read(), std::make_pair(DWORD{0}, std::u16string()));
  SetValue(REG_SZ, u"abc", 6);  // no terminating 0
  EXPECT_EQ(Read(), std::make_pair(DWORD{0}, std::u16string()));
  SetValue(REG_SZ, u"abc", 7);  // odd byte count
  EXPECT_EQ(Read(), std::make_pair(DWORD{0}, std::u16string()));
  // Six characters and the 0 need 7 units. A capacity of 4 gives nothing rather than a shortened
  // path, and 7 is just enough.
  SetValue(REG_SZ, u"abcdef", 14);
  EXPECT_EQ(Read(4), std::make_pair(DWORD{0}, std::u16string()));  // does not fit
  EXPECT_EQ(Read(7).first, 6u);
  EXPECT_EQ(GetInstallDirFromRegistry(nullptr, 10), 0u);
}

}  // namespace
