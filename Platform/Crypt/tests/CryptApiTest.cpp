/*
 * Checks the hash and random calls through their public functions alone. The fixture acquires a
 * fresh context for each test and releases it afterwards, which also shows that the release
 * succeeds. Known digests cover the plain path from creation to destruction; the other tests cover
 * buffer sizes, finished or destroyed hashes and refused arguments, mostly with the last error
 * they leave.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Crypt/CryptApi.h"
#include "Platform/Win32/Error.h"

namespace {

std::string Hex(const BYTE* data, DWORD size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (DWORD i = 0; i < size; ++i) {
    // The high half of the byte comes first: 0xd4 gives "d4".
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

class CryptApiTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(CryptAcquireContextW(&m_prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)); }
  void TearDown() override { EXPECT_TRUE(CryptReleaseContext(m_prov, 0)); }

  // The hex digest of the pieces hashed one after the other.
  std::string Digest(ALG_ID algorithm, const std::vector<std::string>& pieces) {
    HCRYPTHASH hash = 0;
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot be
    // used in a function that returns one.
    EXPECT_TRUE(CryptCreateHash(m_prov, algorithm, 0, 0, &hash));
    for (const std::string& piece : pieces) {
      EXPECT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>(piece.data()), static_cast<DWORD>(piece.size()), 0));
    }
    // Room for either digest, 16 or 32 bytes. The call sets size to the real length, so the hex
    // text covers just the digest.
    BYTE value[64];
    DWORD size = sizeof value;
    EXPECT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value, &size, 0));
    EXPECT_TRUE(CryptDestroyHash(hash));
    return Hex(value, size);
  }

  HCRYPTPROV m_prov = 0;
};

TEST_F(CryptApiTest, DigestsMatchTheReferenceValues) {
  // No pieces at all gives the digest of empty input. Splitting "abc" around an empty piece has to
  // give the same digest as hashing it whole.
  struct Case {
    ALG_ID algorithm;
    std::vector<std::string> pieces;
    const char* hex;
  } cases[] = {
      {CALG_MD5, {}, "d41d8cd98f00b204e9800998ecf8427e"},
      {CALG_MD5, {"abc"}, "900150983cd24fb0d6963f7d28e17f72"},
      {CALG_MD5, {"a", "", "bc"}, "900150983cd24fb0d6963f7d28e17f72"},
      {CALG_SHA_256, {"abc"}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const Case& c : cases) EXPECT_EQ(Digest(c.algorithm, c.pieces), c.hex) << c.hex;
}

TEST_F(CryptApiTest, HashParametersFollowTheWindowsRules) {
  HCRYPTHASH hash = 0;
  ASSERT_TRUE(CryptCreateHash(m_prov, CALG_MD5, 0, 0, &hash));
  DWORD hashSize = 0, length = sizeof hashSize;
  ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHSIZE, reinterpret_cast<BYTE*>(&hashSize), &length, 0));
  EXPECT_EQ(hashSize, 16u);
  // A null buffer asks for the size, so a length of 0 going in is no error.
  length = 0;
  ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, nullptr, &length, 0));
  EXPECT_EQ(length, 16u);
  // Half of what MD5 needs: the call fails but still reports 16.
  BYTE small[8];
  length = sizeof small;
  EXPECT_FALSE(CryptGetHashParam(hash, HP_HASHVAL, small, &length, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(length, 16u);
  // A too-small buffer does not end the hash.
  ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>("abc"), 3, 0));
  BYTE first[16], second[16];
  length = 16;
  ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, first, &length, 0));
  EXPECT_EQ(Hex(first, 16), "900150983cd24fb0d6963f7d28e17f72");
  // Reading the value finished the hash, so even one more byte is refused.
  EXPECT_FALSE(CryptHashData(hash, reinterpret_cast<const BYTE*>("x"), 1, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_HASH_STATE);
  length = 16;
  // The second read has to repeat the stored value, as the digest cannot be finalised again.
  ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, second, &length, 0));
  EXPECT_EQ(Hex(second, 16), Hex(first, 16));
  EXPECT_TRUE(CryptDestroyHash(hash));
  // The first call removed the handle, so both a second destroy and further data are refused.
  EXPECT_FALSE(CryptDestroyHash(hash));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CryptHashData(hash, reinterpret_cast<const BYTE*>("x"), 1, 0));
}

TEST_F(CryptApiTest, BadArgumentsAreRefused) {
  HCRYPTHASH hash = 0;
  EXPECT_FALSE(CryptCreateHash(m_prov, 0x8004 /* SHA-1 */, 0, 0, &hash));
  EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
  // Handles are counted up from 1, so one this far ahead has not been given out here.
  EXPECT_FALSE(CryptCreateHash(m_prov + 1000, CALG_MD5, 0, 0, &hash));
  EXPECT_EQ(GetLastError(), NTE_BAD_UID);
  HCRYPTPROV other = 0;
  EXPECT_FALSE(CryptAcquireContextW(&other, u"container", nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  EXPECT_FALSE(CryptAcquireContextW(&other, nullptr, nullptr, PROV_RSA_FULL, 0));
  // The flags are valid here, so the unknown provider type alone causes the refusal.
  EXPECT_FALSE(CryptAcquireContextW(&other, nullptr, nullptr, 99, CRYPT_VERIFYCONTEXT));
  EXPECT_EQ(GetLastError(), NTE_PROV_TYPE_NOT_DEF);
}

TEST_F(CryptApiTest, RandomBytesFillTheBuffer) {
  std::vector<BYTE> a(64, 0), b(64, 0);
  ASSERT_TRUE(CryptGenRandom(m_prov, 64, a.data()));
  ASSERT_TRUE(CryptGenRandom(m_prov, 64, b.data()));
  // Two independent 64-byte draws match with a chance of 1 in 2^512, so equal buffers would mean
  // that they were not filled.
  EXPECT_NE(a, b);
  EXPECT_NE(a, std::vector<BYTE>(64, 0));
  // Null is accepted when no bytes are asked for. Handle 0 is never issued, so the next call fails
  // on its context.
  EXPECT_TRUE(CryptGenRandom(m_prov, 0, nullptr));
  EXPECT_FALSE(CryptGenRandom(0, 8, a.data()));
}

}  // namespace
