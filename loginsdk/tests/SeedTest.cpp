/*
 * Checks the SEED block cipher, and the hex text form built on it, against fixed answers. Two
 * helpers turn bytes to upper-case hex and back, so keys and results can be written as text. The
 * tests climb from single blocks with raw keys, through text keys folded to 16 bytes and the word
 * order of the hex, to SeedTextCipher in both directions. CSeed gets its key before it processes
 * data.
 */
#include <cctype>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "loginsdk/Seed.h"

namespace {

using LoginSDK::CSeed;
using LoginSDK::SeedTextCipher;

std::string ToHex(const uint8_t* p, size_t n) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

// Writes hex.size() / 2 bytes without checking the room in out, so 32 digits need a 16-byte array.
void FromHex(const std::string& hex, uint8_t* out) {
  for (size_t i = 0; i < hex.size() / 2; ++i) out[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
}

}  // namespace

TEST(Seed, Rfc4269Vectors) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"00000000000000000000000000000000", "000102030405060708090A0B0C0D0E0F", "5EBAC6E0054E166819AFF1CC6D346CDB"},
      {"000102030405060708090A0B0C0D0E0F", "00000000000000000000000000000000", "C11F22F20140505084483597E4370F43"},
      {"4706480851E61BE85D74BFB3FD956185", "83A2F8A288641FB9A4E9A5CC2F131C7D", "EE54D13EBCAE706D226BC3142CD40D4A"},
      {"28DBC3BC49FFD87DCFA509B11D422BE7", "B41E6BE2EBA84A148E2EED84593C5EC7", "9B9B7BFCD1813CB95D0B3618F40F5122"},
  };
  for (const Case& c : cases) {
    uint8_t key[16], plain[16], out[16], back[16];
    FromHex(c.key, key);
    FromHex(c.plain, plain);
    CSeed seed;
    seed.SetRawKey(key);
    seed.EncryptBlock(plain, out);
    EXPECT_EQ(ToHex(out, 16), c.cipher) << c.key;
    seed.DecryptBlock(out, back);
    EXPECT_EQ(ToHex(back, 16), c.plain) << c.key;
  }
}

TEST(Seed, KeyFoldingIncludesTheTerminatingZero) {
  // v*t*n, a*_*t, u*m*'\0', l*i (mod 256), worked by hand; the rest zero.
  const uint8_t folded[16] = {0x90, 0x8c, 0x00, 0x4c};
  // v*t*n is 118*116*110, or 0x90 mod 256. The key's terminating zero is its eleventh byte and
  // falls on the third position; left out, that byte would be 117*109, or 0xd1 mod 256.
  CSeed byText, byBytes;
  byText.SetKey("vault_mint");
  byBytes.SetRawKey(folded);
  const std::string text = "a value of the cache, longer than one block";
  EXPECT_EQ(byText.EncryptText(text.data(), text.size()), byBytes.EncryptText(text.data(), text.size()));
}

TEST(Seed, HexGroupsAreLittleEndianWords) {
  const uint8_t zero[16] = {};
  uint8_t plain[16];
  for (int i = 0; i < 16; ++i) plain[i] = static_cast<uint8_t>(i);
  CSeed seed;
  seed.SetRawKey(zero);
  // The first vector's cipher starts 5E BA C6 E0; printed as one little-endian word that is
  // E0C6BA5E.
  EXPECT_EQ(seed.EncryptText(plain, 16), "E0C6BA5E68164E05CCF1AF19DB6C346D");
}

TEST(Seed, TextLengthsAndHexForms) {
  const std::string key = "vault_mint";
  EXPECT_EQ(SeedTextCipher("", key, true), "");
  EXPECT_EQ(SeedTextCipher("", key, false), "");
  const std::string sixteen = "0123456789abcdef";
  const std::string hex16 = SeedTextCipher(sixteen, key, true);
  EXPECT_EQ(hex16.size(), 32u);
  EXPECT_EQ(hex16.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  // Sixteen characters fill one block and add no padding block; a seventeenth spills into a
  // second, giving 2 * 16 * 2 = 64 digits.
  EXPECT_EQ(SeedTextCipher(sixteen + "g", key, true).size(), 64u);
  EXPECT_EQ(SeedTextCipher(hex16, key, false), sixteen);
  EXPECT_EQ(SeedTextCipher(sixteen, key, true), hex16);  // no IV: always the same

  // Of 40 digits only the first whole block counts.
  EXPECT_EQ(SeedTextCipher(hex16 + "01234567", key, false), sixteen);

  // Lower-case digits are not read as hex.
  std::string lower = hex16;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // If hex16 held no letter, lowering it would change nothing and the next check would be
  // meaningless.
  ASSERT_NE(lower, hex16);
  EXPECT_NE(SeedTextCipher(lower, key, false), sixteen);

  const std::string id = "key-id-7f3a";
  EXPECT_EQ(SeedTextCipher(SeedTextCipher(id, key, true), key, false), id);
  EXPECT_NE(SeedTextCipher(SeedTextCipher(id, key, true), "another", false), id);
}
