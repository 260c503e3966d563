/*
 * Checks the column cipher under a fixed key: texts survive encryption and decryption, and columns
 * that cannot be deciphered give an empty text instead of an error.
 */
#include "NuExplorer/Accounts/AccountColumnCipher.h"
#include "NuExplorer/Accounts/tests/AccountsTestSupport.h"

using namespace accounts_test;
using namespace AccountColumnCipher;

namespace {

AesKeyBlock TestKey() {
  AesKeyBlock key;
  OrbCommon::MakeAesKey(key, "{tester}");
  return key;
}

// Either written form of a text reads back as the text.
TEST(AccountColumnCipher, BothFormsReadBack) {
  const AesKeyBlock key = TestKey();
  // Two of the texts fill a 16-byte AES block exactly, "0123456789abcdef" in UTF-8 and "01234567"
  // in UTF-16.
  for (const char16_t* text : {u"KR", u"x", u"0123456789abcdef", u"01234567", u"Ünïcødé 名前", u"+82 10"}) {
    SCOPED_TRACE(U8(CString(text)));
    EXPECT_EQ(DecryptText(key, EncryptText(key, text)), CString(text));
    EXPECT_EQ(DecryptText(key, EncryptWideText(key, text)), CString(text));
  }
  EXPECT_EQ(EncryptText(key, u""), "");
  EXPECT_EQ(EncryptWideText(key, u""), "");
  EXPECT_EQ(EncryptUtf8Text(key, "ann"), EncryptText(key, u"ann"));
}

TEST(AccountColumnCipher, ColumnsThatDoNotDecipherReadEmpty) {
  const AesKeyBlock key = TestKey();
  const std::string oneBlock = EncryptText(key, u"abc");
  // The last three decode to 5, 17 and 6 bytes, none of them a whole number of 16-byte blocks.
  for (const std::string& column : {std::string(), std::string("not base64 !!"), Base64("short"),
                                    Base64(std::string(17, 'a')), oneBlock.substr(0, 8)}) {
    SCOPED_TRACE(column);
    EXPECT_TRUE(DecryptText(key, column).IsEmpty());
  }
}

}  // namespace
